/*
 * Picks the kernel log line that belongs to a provoked fault, reads the worker's list of SM
 * numbers, and merges newly found places with the old map text. The functions work on text alone:
 * reading the log and writing smmap.txt are left to the caller. Process ids come first when
 * matching a line to a fault, and time stamps serve only where the driver printed no pid.
 */
#include "tester/coremap/core_map_build.h"

#include <cstdint>
#include <cstdlib>
#include <set>

#include "tester/coremap/core_map.h"

int64_t xid_pid(std::string_view text) {
  const size_t at = text.find("pid=");
  if (at == std::string_view::npos) return -1;
  int64_t v = 0;
  size_t i = at + 4;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
  // The bound on v leaves room for one more digit, so v * 10 + 9 cannot overflow; digits beyond it
  // are ignored.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < (INT64_MAX - 9) / 10; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

bool fault_xid_line(const std::vector<std::string>& lines, int64_t pid, double not_before, XidLine& out) {
  for (const std::string& line : lines) {
    XidLine x;
    // A `since` of 0 and `in_run` true switch off the reset-time and own-process filters, which
    // would otherwise reject the very faults sought here.
    if (!parse_xid_line(line, 0, true, x)) continue;
    const int64_t named = xid_pid(x.msg);
    if (named >= 0 && named != pid) continue;
    // Older drivers print no pid: only the time stamp tells this fault's lines from a late line
    // of the one before.
    if (named < 0 && x.t < not_before) continue;
    out = std::move(x);
    return true;
  }
  return false;
}

std::vector<int> sm_ids_of(std::string_view sms_line) {
  std::vector<int> ids;
  const size_t key = sms_line.find("\"ids\":[");
  if (key == std::string_view::npos) return ids;
  // 7 is the length of the searched text. Without a closing bracket the count becomes huge and
  // substr takes the rest of the line. The copy gives strtol the terminating null it needs.
  const std::string rest(sms_line.substr(key + 7, sms_line.find(']', key) - key - 7));
  const char* p = rest.c_str();
  for (;;) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // No progress means the end of the list or something that is not a number; the ids read so far
    // are kept.
    if (end == p) break;
    if (v >= 0 && v <= INT32_MAX) ids.push_back(static_cast<int>(v));
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return ids;
}

std::string smmap_file_text(const std::string& header, const std::vector<MapEntry>& found, std::string_view old_text) {
  std::string out;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find('\n', start);
    if (end == std::string::npos) end = header.size();
    out += "# " + header.substr(start, end - start) + "\n";
    start = end + 1;
  }
  std::set<int32_t> sms;
  std::set<std::string> keys;
  for (const MapEntry& e : found) {
    out += std::to_string(e.sm) + " " + e.xid_text + "\n";
    sms.insert(e.sm);
    keys.insert(e.key);
  }
  start = 0;
  while (start < old_text.size()) {
    size_t end = old_text.find('\n', start);
    if (end == std::string_view::npos) end = old_text.size();
    std::string_view line = old_text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string key = location_key(line);
    // An old line falls away if its place or its SM was found now. With SM 4 found at GPC0/T1_2,
    // an old line for SM 7 at that place goes, and so does one putting SM 4 elsewhere.
    if (key.empty() || keys.count(key)) continue;
    const int32_t sm = static_cast<int32_t>(std::strtol(std::string(line).c_str(), nullptr, 10));
    if (sms.count(sm)) continue;
    out += std::string(line) + "\n";
  }
  return out;
}
