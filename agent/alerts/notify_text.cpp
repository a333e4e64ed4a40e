/*
 * Turns outside text into something a notification daemon can render as plain text.
 * notify_safe_text walks the input one character at a time: utf8_char decodes and validates,
 * hidden_control picks what to drop, and what remains is measured against the cap before it is
 * escaped.
 */
#include "agent/alerts/notify_text.h"

namespace {

// Length of the UTF-8 sequence at s[i] and its code point; 0 when it is not valid UTF-8.
size_t utf8_char(std::string_view s, size_t i, unsigned& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. For C3 A9 the length is 2, cp starts as 3 and becomes (3 << 6)
  // | 0x29 = 0xE9.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const unsigned min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses a character written in more bytes than it needs, such as C0 AF for "/", as well as
  // surrogates and values past the end of Unicode.
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool hidden_control(unsigned cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F;
}

}  // namespace

std::string notify_safe_text(std::string_view s, bool keep_newlines, size_t max_bytes) {
  std::string out;
  size_t plain = 0;  // bytes of text before escaping, for the length cap
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    size_t len = utf8_char(s, i, cp);
    std::string_view piece;
    if (len == 0) {
      piece = "\xEF\xBF\xBD";  // U+FFFD for a broken byte
      // Only one byte is skipped, so valid text right after a broken byte is kept.
      len = 1;
    } else if (cp == '\n') {
      piece = keep_newlines ? "\n" : " ";
    } else if (cp == '\t') {
      piece = " ";
    } else if (hidden_control(cp)) {
      piece = "";
    } else {
      piece = s.substr(i, len);
    }
    i += len;
    if (piece.empty()) continue;
    // A character is kept whole or not at all: with a cap of 5, "abcdé" needs 6 bytes and gives
    // "abcd…". Counting before escaping means an entity is never cut in half, but the result can
    // be longer than the cap.
    if (plain + piece.size() > max_bytes) {
      out += "…";
      break;
    }
    plain += piece.size();
    if (piece == "&")
      out += "&amp;";
    else if (piece == "<")
      out += "&lt;";
    else if (piece == ">")
      out += "&gt;";
    else
      out += piece;
  }
  return out;
}
