// Small text and file helpers shared by both programs.
#pragma once
#include <string>
#include <string_view>

// Removes spaces, tabs, carriage returns and line feeds from both ends.
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);

// Whole file into `out`; false when it cannot be opened.
bool read_file(const std::string& path, std::string& out);
// The same for a file that must be a regular file reached without a link (it is served to
// clients: a link planted in its place must not make us serve another file).
bool read_regular_file(const std::string& path, std::string& out);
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
// such as a report directory), with the same rule for shared places; errors are ignored.
void make_dirs(const std::string& path);
