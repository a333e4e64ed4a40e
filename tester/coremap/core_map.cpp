/*
 * Turns the place a driver text names into a key, parses smmap.txt into a table from key to SM
 * index, and assembles the JSON for the web pages. Map lines and fresh Xid lines both go through
 * location_key, so a lookup works only because the two sides spell a place alike. Parsing is
 * tolerant: a line that names no place is passed over and the load goes on. No state is kept
 * between calls and no lock is taken; a caller that shares the map guards it.
 */
#include "tester/coremap/core_map.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads an integer the way the C library's text-to-integer conversion does (leading white space, a sign,
// digits), clamped to the 32-bit range. False when no digit follows.
bool read_int(std::string_view s, size_t& i, long long& v) {
  // The scan runs on a copy of the position, so after a failure `i` and `v` are as the caller left
  // them.
  size_t j = i;
  while (j < s.size() && is_space(s[j])) ++j;
  bool neg = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
  if (j >= s.size() || s[j] < '0' || s[j] > '9') return false;
  long long n = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
    // Accumulation stops once n passes INT_MAX, while the remaining digits are still consumed. The
    // largest value reached is 10 * INT_MAX + 9, which fits a long long, so overlong numbers clamp
    // without overflow.
    if (n <= INT_MAX) n = n * 10 + (s[j] - '0');
    ++j;
  }
  if (n > INT_MAX) n = neg ? static_cast<long long>(INT_MAX) + 1 : INT_MAX;
  v = neg ? -n : n;
  i = j;
  return true;
}

long long int_at(std::string_view s, size_t i) {
  long long v = 0;
  return read_int(s, i, v) ? v : 0;
}

// Literal text of a scan pattern: white space in the pattern matches any run of white space.
bool match(std::string_view s, size_t& i, std::string_view pat) {
  for (char c : pat) {
    // A blank also matches no white space at all: "(GPC 3,TPC 1,SM 1)" is accepted like the spaced
    // form.
    if (c == ' ') {
      while (i < s.size() && is_space(s[i])) ++i;
      continue;
    }
    if (i >= s.size() || s[i] != c) return false;
    ++i;
  }
  return true;
}

std::string make_key(long long gpc, long long slot) {
  return "GPC" + std::to_string(gpc) + "/T1_" + std::to_string(slot);
}

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

std::string location_key(std::string_view text) {
  const size_t p = text.find("GPCCLIENT_T1_");
  if (p != std::string_view::npos && p >= 2) {
    // The search starts at p - 2 so that it cannot hit the "GPC" that begins "GPCCLIENT" itself; p
    // >= 2 keeps that subtraction from wrapping. "GPC3 GPCCLIENT_T1_5" gives "GPC3/T1_5", 13 being
    // the length of the marker.
    const size_t g = text.rfind("GPC", p - 2);
    if (g != std::string_view::npos) return make_key(int_at(text, g + 3), int_at(text, p + 13));
  }
  const size_t b = text.find("(GPC ");
  if (b == std::string_view::npos) return "";
  size_t i = b;
  long long gpc = 0, tpc = 0, sm = 0;
  if (!match(text, i, "(GPC ") || !read_int(text, i, gpc)) return "";
  if (!match(text, i, ", TPC ") || !read_int(text, i, tpc)) return "";
  if (!match(text, i, ", SM ") || !read_int(text, i, sm)) return "";
  // Numbers the SM within its GPC as the T1 form does: "(GPC 3, TPC 1, SM 1)" gives slot 2 * 1 + 1
  // = 3, hence "GPC3/T1_3".
  return make_key(gpc, 2 * tpc + sm);
}

std::string location_display(const std::string& key) {
  const size_t p = key.find("/T1_");
  if (p == std::string::npos) return key;
  const long long n = int_at(key, p + 4);
  return key.substr(0, p) + " / TPC" + std::to_string(n / 2) + " / SM" + std::to_string(n % 2);
}

SmMap parse_smmap(std::string_view text) {
  SmMap map;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string key = location_key(line);
    if (key.empty()) continue;
    // When a place occurs twice, the later line wins. A line without a leading number maps its
    // place to SM 0.
    map[key] = static_cast<int32_t>(int_at(line, 0));
  }
  return map;
}

SmMap load_smmap(const std::string& data_dir) { return parse_smmap(read_smmap_text(data_dir)); }

std::set<std::string> load_seen_ts(const std::string& data_dir) {
  std::set<std::string> seen;
  std::string text;
  if (!read_file(data_dir + "/cores.jsonl", text)) return seen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string ts = json_string(std::string_view(text).substr(start, end - start), "ts");
    if (!ts.empty()) seen.insert(std::move(ts));
    start = end + 1;
  }
  return seen;
}

std::string cores_document(const std::string& data_dir, const SmMap& map) {
  JsonWriter w;
  w.begin_object().key("map").begin_object();
  for (const auto& [key, sm] : map) w.kv(std::to_string(sm), location_display(key));
  // The gpu time is read once for both "reset" and "resets", so the two fields agree even if the
  // file is rewritten meanwhile.
  w.end();
  // Reset times with six decimals (the writer's own numbers keep two).
  const double gpu = read_reset_time(data_dir, "gpu");
  w.key("reset").raw(fixed6(gpu));
  w.key("resets").begin_object().key("gpu").raw(fixed6(gpu));
  for (const char* kind : {"cpu", "ram", "disk"}) w.key(kind).raw(fixed6(read_reset_time(data_dir, kind)));
  w.end();
  w.key("incidents").begin_array();
  for (const std::string& line : last_object_lines(data_dir + "/cores.jsonl", kIncidentLinesShown)) w.raw(line);
  w.end().key("results").begin_array();
  for (const std::string& line : last_object_lines(data_dir + "/results.jsonl", kResultLinesShown)) w.raw(line);
  w.end().end();
  return w.out;
}
