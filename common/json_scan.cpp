/*
 * Reads values out of a JSON line by text search, without checking that the line is valid JSON.
 * Every reader starts at find_after, whose tail also fixes the kind of value expected: a quote for
 * strings, a brace for objects, nothing for numbers. The scan then runs forward from that
 * position, and a missing key gives the default or an empty result.
 */
#include "common/json_scan.h"

#include <cstdlib>
#include <string>

namespace {

// Position just after `"key":` plus `tail`, or npos.
size_t find_after(std::string_view line, std::string_view key, std::string_view tail) {
  // The pattern has no room for spaces: "key": must be followed directly by the tail, so a space
  // before an opening quote or brace counts as absent.
  std::string pat;
  pat.reserve(key.size() + 3 + tail.size());
  pat.push_back('"');
  pat.append(key);
  pat += "\":";
  pat.append(tail);
  size_t at = line.find(pat);
  return at == std::string_view::npos ? at : at + pat.size();
}

}  // namespace

double json_number(std::string_view line, std::string_view key, double def) {
  size_t at = find_after(line, key, "");
  if (at == std::string_view::npos) return def;
  // strtod needs a terminated buffer; numbers are short, so copy a bounded window.
  std::string window(line.substr(at, 64));
  char* end = nullptr;
  double v = std::strtod(window.c_str(), &end);
  // Nothing was converted, as with null, true or a quoted value, so the default stands.
  if (end == window.c_str()) return def;
  return v;
}

std::string json_string(std::string_view line, std::string_view key) {
  size_t at = find_after(line, key, "\"");
  std::string out;
  if (at == std::string_view::npos) return out;
  for (size_t i = at; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < line.size()) {
      // The escaped character is kept as it is, without translation: \" gives a quote, but \n
      // gives the letter n.
      out.push_back(line[++i]);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::map<int32_t, uint64_t> json_count_map(std::string_view line, std::string_view key) {
  std::map<int32_t, uint64_t> m;
  size_t i = find_after(line, key, "{");
  if (i == std::string_view::npos) return m;
  while (i < line.size()) {
    char c = line[i];
    if (c == '}') break;
    if (c != '"') {
      ++i;
      continue;
    }
    size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) break;
    std::string name(line.substr(i + 1, close - i - 1));
    size_t colon = line.find(':', close + 1);
    if (colon == std::string_view::npos) break;
    std::string num(line.substr(colon + 1, 32));
    int32_t id = static_cast<int32_t>(std::atoi(name.c_str()));
    uint64_t n = std::strtoull(num.c_str(), nullptr, 10);
    // Adds instead of assigning, so names that convert to the same id are summed: "3":2 and "03":5
    // give 7 for id 3.
    m[id] += n;
    size_t next = line.find_first_of(",}", colon + 1);
    if (next == std::string_view::npos || line[next] == '}') break;
    i = next + 1;
  }
  return m;
}

std::vector<std::pair<std::string, std::string_view>> json_object_members(std::string_view line, std::string_view key) {
  std::vector<std::pair<std::string, std::string_view>> out;
  size_t i = find_after(line, key, "{");
  if (i == std::string_view::npos) return out;
  // Position just past the string that starts at `p` (its opening quote), or npos.
  auto skip_string = [&](size_t p) -> size_t {
    for (size_t k = p + 1; k < line.size(); ++k) {
      if (line[k] == '\\') ++k;
      else if (line[k] == '"') return k + 1;
    }
    return std::string_view::npos;
  };
  while (i < line.size()) {
    if (line[i] == '}') return out;
    if (line[i] == ',' || line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] != '"') return {};
    size_t kend = skip_string(i);
    if (kend == std::string_view::npos || kend >= line.size() || line[kend] != ':') return {};
    // kend is one past the closing quote, so two quotes come off the length: for "ab" at i = 0,
    // kend is 4 and the name is 4 - 0 - 2 = 2 characters.
    std::string name(line.substr(i + 1, kend - i - 2));
    size_t v = kend + 1, j = v;
    int depth = 0;
    for (; j < line.size(); ++j) {
      char c = line[j];
      if (c == '"') {
        j = skip_string(j);
        if (j == std::string_view::npos) return {};
        // Steps back onto the closing quote, because the loop's own ++j moves past it. Skipping
        // whole strings keeps braces and commas inside them from counting.
        --j;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (j >= line.size()) return {};  // the object never closed
    out.emplace_back(std::move(name), line.substr(v, j - v));
    // Leaves i on the comma or closing bracket that ended the value, which the top of the outer
    // loop then handles.
    i = j;
  }
  return {};
}
