/*
 * Appends JSON text to one string while remembering only which containers are open. Each key,
 * value and opening bracket first goes through separator(), which decides whether a comma is due.
 * Opening a container stacks its closing character and a "still empty" bit, and end() takes them
 * off again, so callers need not say what they close. The calls are not checked against JSON's
 * grammar: callers must pair each key with a value and each opening with an end().
 */
#include "common/json_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/text.h"

void JsonWriter::push(char closer) {
  size_t word = depth / 64, bit = depth % 64;
  // One word serves 64 nesting levels and the storage doubles when full: opening the 65th
  // container finds word 1 missing and grows from one word to two.
  if (word >= first.size()) first.resize(first.empty() ? 1 : first.size() * 2, 0);
  first[word] |= (uint64_t{1} << bit);
  closers.push_back(closer);
  ++depth;
}

void JsonWriter::separator() {
  // The value after a key takes no comma; key() already went through here and settled the one
  // before the pair.
  if (after_key) {
    after_key = false;
    return;
  }
  if (depth == 0) return;
  size_t top = depth - 1;
  uint64_t mask = uint64_t{1} << (top % 64);
  uint64_t& w = first[top / 64];
  // The first item clears the bit and writes no comma; later items find it clear and write one.
  if (w & mask)
    w &= ~mask;
  else
    out.push_back(',');
}

JsonWriter& JsonWriter::begin_object() {
  separator();
  out.push_back('{');
  push('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separator();
  out.push_back('[');
  push(']');
  return *this;
}

JsonWriter& JsonWriter::end() {
  // A surplus end() is ignored, which also keeps back() off an empty string.
  if (depth == 0) return *this;
  out.push_back(closers.back());
  closers.pop_back();
  --depth;
  first[depth / 64] &= ~(uint64_t{1} << (depth % 64));
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  separator();
  json_escape_into(out, k);
  out.push_back(':');
  after_key = true;
  return *this;
}

JsonWriter& JsonWriter::value_str(const char* s) {
  separator();
  json_escape_into(out, std::string_view(s, std::strlen(s)));
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  separator();
  out += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  separator();
  out += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t v) {
  separator();
  out += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  separator();
  out += json_double_text(v);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separator();
  // Pieces read back from files or other programs may hold broken bytes: strict parsers
  // reject a whole document for one, so each becomes U+FFFD.
  append_valid_utf8(out, json);
  return *this;
}

std::string json_double_text(double v) {
  if (!std::isfinite(v)) return "null";
  // The largest double has 309 digits before the point, so sign, point and decimals still fit.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s(buf);
  // "1.50" becomes "1.5" and "2.00" becomes "2"; without a point, zeros belong to the number and
  // stay.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // Small negatives get here: -0.001 prints as "-0.00" and is trimmed to "-0".
  if (s == "-0") return std::string(1, '0');
  return s;
}

void json_escape_into(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (c >= 0x80) {
      // A process name or a file name may be any bytes; JSON must be UTF-8.
      size_t n = utf8_sequence_length(s, i);
      if (n == 0) {
        // Only this one byte is replaced; the scan resumes at the next, so each broken byte gives
        // its own mark.
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(i, n));
        // The loop adds the last step itself: a three-byte sequence moves two here and one there.
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}
