/*
 * Reads decimal numbers by measuring their span by hand first and converting only that span. The
 * leading forms accept text after the number, the whole forms require the span to cover
 * everything. When any of them returns false, `out` is left unchanged.
 */
#include "common/number_text.h"

#include <cmath>
#include <cstdlib>
#include <string>

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t decimal_number_length(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." alone
  // does not.
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it ("5e" is the number 5 followed by text).
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

static bool parse_span(std::string_view s, size_t n, double& out) {
  // strtod needs a terminated string and knows more forms than are wanted: of "0x10" it is given
  // just "0".
  std::string buf(s.substr(0, n));
  double v = std::strtod(buf.c_str(), nullptr);
  if (!std::isfinite(v)) return false;  // "1e999"
  out = v;
  return true;
}

bool leading_double(std::string_view s, double& out) {
  size_t n = decimal_number_length(s);
  return n > 0 && parse_span(s, n, out);
}

bool whole_double(std::string_view s, double& out) {
  size_t n = decimal_number_length(s);
  return n > 0 && n == s.size() && parse_span(s, n, out);
}

bool leading_integer(std::string_view s, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || !is_digit(s[i])) return false;
  int64_t v = 0;
  const int64_t cap = INT64_MAX / 10;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    int d = s[i] - '0';
    // INT64_MAX ends in 7, so with v at the cap a further digit of 8 or 9 would overflow. The rest
    // of the digits are skipped and the value saturates; a negative one stops at -INT64_MAX.
    if (v > cap || (v == cap && d > 7)) {
      v = INT64_MAX;
      while (i < s.size() && is_digit(s[i])) ++i;
      break;
    }
    v = v * 10 + d;
  }
  out = neg ? -v : v;
  return true;
}

bool whole_integer(std::string_view s, int64_t& out) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Any 18 digits fit in 64 bits, so leading_integer cannot saturate on what passes here.
  if (i >= s.size() || s.size() - i > 18) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return leading_integer(s, out);
}
