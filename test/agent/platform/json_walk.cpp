/*
 * Cuts compact JSON text into raw slices by means of one recursive skipper, which returns the
 * index just past a value. Both splitters first require that skipper to end exactly at the end of
 * the text, then walk the same text again without testing for npos. Whitespace between tokens
 * counts as malformed, and string values keep their quotes and escapes.
 */
#include "test/agent/platform/json_walk.h"

namespace {

// Skips one JSON value starting at i; returns the index after it or npos when malformed.
size_t skip_value(const std::string& t, size_t i) {
  if (i >= t.size()) return std::string::npos;
  char c = t[i];
  if (c == '"') {
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') return i + 1;
    }
    return std::string::npos;
  }
  if (c == '{' || c == '[') {
    char close = c == '{' ? '}' : ']';
    ++i;
    if (i < t.size() && t[i] == close) return i + 1;
    for (;;) {
      if (c == '{') {
        i = skip_value(t, i);
        if (i == std::string::npos || i >= t.size() || t[i] != ':') return std::string::npos;
        ++i;
      }
      i = skip_value(t, i);
      if (i == std::string::npos || i >= t.size()) return std::string::npos;
      if (t[i] == close) return i + 1;
      if (t[i] != ',') return std::string::npos;
      ++i;
    }
  }
  // Numbers, true, false and null are just runs of these characters, with no grammar check. An
  // empty run is malformed, which also rejects the trailing comma in [1,].
  size_t j = i;
  while (j < t.size() && (isalnum(static_cast<unsigned char>(t[j])) || t[j] == '-' || t[j] == '.' || t[j] == '+')) ++j;
  return j == i ? std::string::npos : j;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> members(const std::string& t) {
  std::vector<std::pair<std::string, std::string>> out;
  if (t.empty() || t[0] != '{' || skip_value(t, 0) != t.size()) return out;
  size_t i = 1;
  if (t[i] == '}') return out;
  for (;;) {
    size_t k = skip_value(t, i);
    // For {"ab":1}, i is 1 and k is 5, so the key is the 2 characters from index 2.
    std::string key = t.substr(i + 1, k - i - 2);
    size_t v = k + 1;
    size_t e = skip_value(t, v);
    out.emplace_back(key, t.substr(v, e - v));
    if (t[e] == '}') break;
    i = e + 1;
  }
  return out;
}

std::vector<std::string> items(const std::string& t) {
  std::vector<std::string> out;
  if (t.empty() || t[0] != '[' || skip_value(t, 0) != t.size()) return out;
  size_t i = 1;
  if (t[i] == ']') return out;
  for (;;) {
    size_t e = skip_value(t, i);
    out.push_back(t.substr(i, e - i));
    if (t[e] == ']') break;
    i = e + 1;
  }
  return out;
}

std::string member(const std::string& text, const std::string& key) {
  for (auto& [k, v] : members(text))
    if (k == key) return v;
  return "";
}
