/*
 * Filters driver Xid lines and turns the accepted ones into JSON incident records. parse_xid_line
 * does the filtering and splitting; xid_records adds de-duplication, the SM lookup and the run's
 * identity. The functions neither lock nor write files, but xid_records changes the caller's set
 * of seen stamps.
 */
#include "tester/coremap/xid.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/json_writer.h"
#include "common/text.h"

namespace {

constexpr std::string_view kXidMark = "NVRM: Xid";
constexpr size_t kMsgMax = 300;

// At most `max` bytes, never ending inside a UTF-8 sequence.
std::string cut_utf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be cut. If it continues a character, n steps back to that
  // character's lead byte: a three-byte character starting at 299 with max 300 leaves 299 bytes.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string xid_incident_json(const XidIncident& inc) {
  JsonWriter w;
  w.begin_object();
  w.kv("t", inc.t).kv("ts", inc.ts).kv("src", inc.src).kv("run", inc.run).kv("sm", inc.sm).kv("loc", inc.loc);
  w.kv("kind", "xid").kv("xid", inc.xid).kv("proc", inc.proc).kv("msg", inc.msg);
  w.end();
  return w.out;
}

bool is_xid_line(std::string_view line) { return line.find(kXidMark) != std::string_view::npos; }

bool parse_xid_line(std::string_view line, double since, bool in_run, XidLine& out) {
  const size_t mark = line.find(kXidMark);
  if (mark == std::string_view::npos) return false;
  const size_t sp = line.find(' ');
  const std::string ts(line.substr(0, sp));
  char* end = nullptr;
  const double t = std::strtod(ts.c_str(), &end);
  // strtod also accepts "nan" and "inf"; a NaN would slip past the `t < since` test below, since
  // every such comparison is false.
  if (end == ts.c_str() || !std::isfinite(t)) return false;
  // Skips the six characters of "NVRM: " so the message begins at "Xid".
  const std::string msg = trim(line.substr(mark + 6));
  if (msg.find("@ 0x0_00000000") != std::string::npos || t < since) return false;
  std::string proc;
  const size_t name = msg.find("name=");
  if (name != std::string::npos) {
    const size_t comma = msg.find(',', name + 5);
    proc = msg.substr(name + 5, comma == std::string::npos ? std::string::npos : comma - name - 5);
  }
  // The tester's own provoked errors are accounted by its runs.
  if (!in_run && proc == "kovra-gpu") return false;
  std::string key = location_key(msg);
  if (key.empty()) return false;
  int32_t xid = 0;
  // The number follows the bracketed device: "Xid (PCI:0000:01:00): 13, pid=7" gives 13. Without
  // that mark the line is still accepted, with number 0.
  const size_t num = msg.find("): ");
  if (num != std::string::npos) {
    const long v = std::strtol(msg.c_str() + num + 3, nullptr, 10);
    xid = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  }
  // `out` is written only after the last test, so a rejected line leaves it untouched.
  out.t = t;
  out.ts_text = ts;
  out.msg = msg;
  out.proc = std::move(proc);
  out.key = std::move(key);
  out.xid = xid;
  return true;
}

std::vector<std::string> xid_records(const std::vector<std::string>& lines, double since, bool in_run,
                                     const std::string& run_id, std::set<std::string>& seen_ts,
                                     const SmMap& smmap) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    XidLine x;
    if (!parse_xid_line(line, since, in_run, x)) continue;
    // Built from the stamp's text, which avoids rounding through a double. "1700000005.000123/13"
    // is recorded once, while another Xid number at the same moment gets its own record.
    std::string dedup = x.ts_text + "/" + std::to_string(x.xid);
    if (!seen_ts.insert(dedup).second) continue;
    XidIncident inc;
    inc.t = x.t;
    inc.ts = std::move(dedup);
    inc.src = in_run ? "run" : "driver";
    inc.run = in_run ? run_id : "";
    auto it = smmap.find(x.key);
    // -1 marks a place the map does not know; the incident is recorded all the same.
    inc.sm = it == smmap.end() ? -1 : it->second;
    inc.loc = location_display(x.key);
    inc.xid = x.xid;
    inc.proc = x.proc;
    inc.msg = cut_utf8(x.msg, kMsgMax);
    out.push_back(xid_incident_json(inc));
  }
  return out;
}
