// Small text and file helpers shared by both programs.
#pragma once
#include <string>
#include <string_view>

// Removes spaces, tabs, carriage returns and line feeds from both ends.
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), 0 when there is none
// (a stray byte, an overlong form, a surrogate, past U+10FFFF or cut off by the end).
size_t utf8_sequence_length(std::string_view s, size_t i);
// Appends `s` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view s);

// Whole file into `out`; false when it cannot be opened.
bool read_file(const std::string& path, std::string& out);
// The same for a file that must be a regular file reached without a link (it is served to
// clients: a link planted in its place must not make us serve another file).
bool read_regular_file(const std::string& path, std::string& out);
// The end of a file that must be a regular file reached without a link, opened without
// blocking (a FIFO planted there holds no one): all of it when it has at most `max_bytes`, else
// the last `max_bytes` from the first line start on, with `cut` set. False when it cannot be
// opened or is not a regular file.
bool read_regular_tail(const std::string& path, std::string& out, size_t max_bytes, bool* cut = nullptr);
// The user's home folder: HOME when set and not empty, else the password database's entry for
// the effective user (a system service often runs without HOME), else "".
std::string home_dir();
// Writes `path` + ".tmp" and renames it over `path`, so a reader never sees half a file. A
// stale ".tmp" is removed and the new one created afresh, never through a link someone
// planted there. Returns an empty string on success, else the reason.
std::string write_file_atomic(const std::string& path, std::string_view data);
// Appends one line (a line feed is added). When the file's last line lacks its line end (a
// writer died mid-line), that line is ended first, so the new line never joins it. A link at
// `path` is not followed. Returns an empty string on success.
std::string append_line(const std::string& path, std::string_view line);
// Opens a file for appending without following a link at `path` (created 0644 when missing);
// the descriptor is close-on-exec. -1 with errno set on failure.
int open_append_nofollow(const std::string& path);
// Ends the file's last line when it lacks its line feed. Empty string on success.
std::string complete_last_line(int fd);
// Creates the directory and its missing parents with mode 0700. A directory directly inside a
// directory that every user may write to (such as /tmp) must be a real directory owned by this
// user, else it is not used and the reason is returned. Empty string on success.
std::string make_private_dirs(const std::string& path);
// Creates the directory and its missing parents with mode 0755 (directories others may read,
// such as a report directory), with the same rule for shared places. Empty string on success,
// else the reason.
std::string make_dirs(const std::string& path);
