// Small text and file helpers shared by both programs.
#pragma once
#include <string>
#include <string_view>

// Removes spaces, tabs, carriage returns and line feeds from both ends.
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);

// Whole file into `out`; false when it cannot be opened.
bool read_file(const std::string& path, std::string& out);
// Writes `path` + ".tmp" and renames it over `path`, so a reader never sees half a file.
// Returns an empty string on success, else the reason.
std::string write_file_atomic(const std::string& path, std::string_view data);
// Appends one line (a line feed is added). Returns an empty string on success.
std::string append_line(const std::string& path, std::string_view line);
// Creates the directory and all its parents (mode 0755); errors are ignored.
void make_dirs(const std::string& path);
