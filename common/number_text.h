// Decimal numbers typed by people: settings lines and command-line options. Hexadecimal, "inf" and
// "nan" are not numbers here, so a typo never becomes a value nobody meant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The span of a leading decimal number ([sign] digits [. digits] [e [sign] digits]) at the start
// of `s`; 0 when `s` does not start with one.
size_t decimal_number_length(std::string_view s);
// The leading decimal number of `s`, false when there is none.
bool leading_double(std::string_view s, double& out);
// The whole of `s` must be one decimal number.
bool whole_double(std::string_view s, double& out);
// The leading decimal integer of `s` (any text after it ignored), saturated to 64 bits.
bool leading_integer(std::string_view s, int64_t& out);
// The whole of `s` must be one decimal integer (a sign allowed) of at most 18 digits.
bool whole_integer(std::string_view s, int64_t& out);
