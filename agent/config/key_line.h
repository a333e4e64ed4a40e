// One "key = value" line of kovra.conf or limits.conf.
#pragma once
#include <string>
#include <string_view>

// Trims the line; false for an empty line, a "#" comment or a line without "=".
// Otherwise key and value are the trimmed texts either side of the first "=".
bool split_key_line(std::string_view line, std::string& key, std::string& value);
