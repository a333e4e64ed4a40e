// One "key = value" line of kovra.conf or limits.conf.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Trims the line; false for an empty line, a "#" comment or a line without "=".
// Otherwise key and value are the trimmed texts either side of the first "=".
bool split_key_line(std::string_view line, std::string& key, std::string& value);

// The span of a leading decimal number ([sign] digits [. digits] [e [sign] digits]) at the start
// of `s`; 0 when `s` does not start with one. Hexadecimal, "inf" and "nan" are not numbers here.
size_t decimal_number_length(std::string_view s);
// The leading decimal number of `s`, false when there is none.
bool leading_double(std::string_view s, double& out);
// The whole of `s` must be one decimal number.
bool whole_double(std::string_view s, double& out);
// The leading decimal integer of `s` (any text after it ignored), saturated to 64 bits.
bool leading_integer(std::string_view s, int64_t& out);
