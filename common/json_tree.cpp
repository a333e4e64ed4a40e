/*
 * Parses a complete JSON text into a tree of nodes by recursive descent, with lookups over the
 * result. json_parse runs one Parser whose position i is shared by all its steps: value() looks at
 * the next character, picks the kind and calls itself for members and items. Each step leaves i
 * just past what it consumed, and a false return passes straight up to the caller. The lookups
 * walk the finished tree and give null, or the caller's default, when something is missing.
 */
#include "common/json_tree.h"

#include <cstdlib>

namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;
  std::string error;

  void skip_space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool fail(const char* why) {
    // Only the first failure is recorded, with the position reached when it was noticed.
    if (error.empty()) error = std::string(why) + " at byte " + std::to_string(i);
    return false;
  }
  bool literal(std::string_view word) {
    // Only the word's own length is compared, so "truex" passes here and is refused by whatever
    // expects the next separator or the end.
    if (s.substr(i, word.size()) != word) return fail("unknown word");
    i += word.size();
    return true;
  }
  // Puts the high bits in a lead byte that tells the length, then six bits in each following byte:
  // 0xE9 becomes 0xC3 0xA9.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool hex4(uint32_t& v) {
    // All four digits must be present before any is read, which keeps the loop below inside the
    // text.
    if (i + 4 > s.size()) return fail("short \\u escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }
  bool string(std::string& out) {
    ++i;  // opening quote
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= s.size()) break;
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // Code points above 0xFFFF arrive as two escapes, a high half followed by a low one.
          if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            i += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  // Gathers every character that could belong to a number, then requires strtod to use them all,
  // so "1-2" fails because conversion stops after the 1. A character that starts no value at all
  // also ends up here, with an empty text.
  bool number(double& v) {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                            s[i] == '+' || s[i] == '-'))
      ++i;
    std::string text(s.substr(start, i - start));
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) return fail("bad number");
    return true;
  }
  bool value(JsonNode& n, int depth) {
    // Bounds the recursion, and with it the stack a deeply nested text can use. The root is depth
    // 0, so a value at depth 64 is still accepted.
    if (depth > 64) return fail("nested too deep");
    skip_space();
    if (i >= s.size()) return fail("unexpected end");
    char c = s[i];
    if (c == '{') {
      n.type = JsonNode::Type::object;
      ++i;
      skip_space();
      if (i < s.size() && s[i] == '}') {
        ++i;
        return true;
      }
      for (;;) {
        skip_space();
        // After a comma the loop comes back here, so a trailing comma as in {"a":1,} is refused.
        if (i >= s.size() || s[i] != '"') return fail("expected a member name");
        std::string key;
        if (!string(key)) return false;
        skip_space();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        ++i;
        // The child is added first and filled in place. The reference to it stays valid because
        // the recursive call grows only the child's own lists, not this one.
        n.members.emplace_back(std::move(key), JsonNode());
        if (!value(n.members.back().second, depth + 1)) return false;
        skip_space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') {
          ++i;
          return true;
        }
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      n.type = JsonNode::Type::array;
      ++i;
      skip_space();
      if (i < s.size() && s[i] == ']') {
        ++i;
        return true;
      }
      for (;;) {
        n.items.emplace_back();
        // In "[1,]" the bracket after the comma is taken as the start of a value and fails as a
        // bad number.
        if (!value(n.items.back(), depth + 1)) return false;
        skip_space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') {
          ++i;
          return true;
        }
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      n.type = JsonNode::Type::string;
      return string(n.str);
    }
    if (c == 't' || c == 'f') {
      n.type = JsonNode::Type::boolean;
      n.b = c == 't';
      return literal(n.b ? "true" : "false");
    }
    if (c == 'n') {
      n.type = JsonNode::Type::null;
      return literal("null");
    }
    n.type = JsonNode::Type::number;
    return number(n.num);
  }
};

}  // namespace

const JsonNode* JsonNode::get(std::string_view key) const {
  if (type != Type::object) return nullptr;
  // Members keep their text order and duplicates are not merged, so the first one with the key
  // wins. The pointer refers into this tree and lasts only as long as the member does.
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

const JsonNode* JsonNode::at(std::initializer_list<std::string_view> path) const {
  const JsonNode* n = this;
  for (std::string_view k : path) {
    // A step into something that is not an object gives null just like a missing key; an empty
    // path returns this node itself.
    n = n->get(k);
    if (!n) return nullptr;
  }
  return n;
}

bool json_parse(std::string_view text, JsonNode& out, std::string& error) {
  Parser p;
  p.s = text;
  // Clears whatever the caller's node held before. After a failure it may hold the part parsed so
  // far, so the return value must be checked before using it.
  out = JsonNode();
  if (!p.value(out, 0)) {
    error = p.error;
    return false;
  }
  p.skip_space();
  // value() stops right after the first complete value, so "1 2" is caught here; trailing white
  // space is allowed.
  if (p.i != text.size()) {
    error = "text after the value at byte " + std::to_string(p.i);
    return false;
  }
  return true;
}

double json_num_at(const JsonNode& root, std::initializer_list<std::string_view> path, double def) {
  const JsonNode* n = root.at(path);
  // A number written as a string, such as "5", is not converted and gives the default.
  return n && n->is_number() ? n->num : def;
}
