/*
 * A recursive check that walks the text once with a single cursor and builds nothing. The entry
 * point insists on an opening brace, then value() picks a branch by the next character and comes
 * back to itself through container() for nested pieces. All steps share the cursor and the depth
 * count. A step that succeeds leaves the cursor just past what it accepted; the first failure
 * unwinds the whole check, so nothing is restored on the way out.
 */
#include "common/json_valid.h"

#include <cstddef>

namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;
  int depth = 0;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool lit(std::string_view w) {
    // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of being
    // read past its end.
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool digits() {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      // Control characters must be escaped inside a string. The byte is unsigned here, so bytes
      // from 0x80 up do not look negative and pass through unchecked.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i + k >= s.size() || !hex(s[i + k])) return false;
          // Leaves the cursor on the last hex digit; the shared step at the end of the loop moves
          // past it.
          i += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
      }
      ++i;
    }
    return false;
  }
  bool number() {
    if (i < s.size() && s[i] == '-') ++i;
    // A leading zero ends the integer part: for [012] only the 0 is taken, and container() then
    // fails on the 1.
    if (i < s.size() && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool value() {
    ws();
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '{': return container('}');
      case '[': return container(']');
      case '"': return string();
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      default: return number();
    }
  }
  bool container(char close) {
    // The limit bounds the recursion: 64 open containers pass, the 65th fails.
    if (++depth > 64) return false;
    ++i;
    ws();
    if (i < s.size() && s[i] == close) {
      ++i;
      --depth;
      return true;
    }
    for (;;) {
      if (close == '}') {
        ws();
        if (!string()) return false;
        ws();
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
      }
      if (!value()) return false;
      ws();
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        // The next round demands another item, so "[1,]" fails when value() meets the bracket.
        continue;
      }
      if (s[i] != close) return false;
      ++i;
      --depth;
      return true;
    }
  }
};

}  // namespace

bool json_object_valid(std::string_view text) {
  Parser p{text};
  p.ws();
  if (p.i >= text.size() || text[p.i] != '{') return false;
  if (!p.value()) return false;
  p.ws();
  return p.i == text.size();
}
