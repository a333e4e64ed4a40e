// The documents built from the run state: the run summary and the incremental state document.
#include "common/json_writer.h"
#include "tester/json_quote.h"
#include "tester/run_time.h"
#include "tester/runner.h"

namespace {

// Builds JSON documents from the run state by joining text, with state_mutex held throughout so
// that the values in one document belong together. Stored records are spliced in as they are and
// must already be valid JSON, while plain text goes through json_quote. The run thread builds the
// summary once at the end and keeps it for last_summary; state_json serves callers that poll for
// new events. The limit here caps the crash list in the summary.
constexpr size_t kMaxCrashEntries = 50;

void append_list(std::string& out, const std::vector<std::string>& items, size_t limit) {
  // With 60 items and a limit of 50, the first 50 are written; passing the size of the list as the
  // limit writes them all.
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ',';
    out += items[i];
  }
}

// `"index":value`, the member of an object keyed by core index.
void append_member(std::string& out, int index, const std::string& value) {
  out += '"';
  out += std::to_string(index);
  out += "\":";
  out += value;
}

}  // namespace

std::string Runner::summary_json(const std::string& verdict, const std::string& reason) {
  std::lock_guard<std::mutex> lk(state_mutex);
  std::string s = "{\"ev\":\"summary\",\"verdict\":" + json_quote(verdict) + ",\"reason\":" + json_quote(reason);
  // Whole seconds, with the fraction dropped: 61.9 becomes 61.
  s += ",\"duration\":" + std::to_string(static_cast<long long>(wall_now() - run_start));
  s += ",\"crashes\":" + std::to_string(crashes);
  s += ",\"skipped\":" + std::to_string(skipped);
  s += ",\"vram_errors\":" + std::to_string(vram_errors);
  s += ",\"pcie_errors\":" + std::to_string(pcie_errors);
  s += ",\"bad_sms\":{";
  bool first = true;
  for (const auto& [sm, c] : bad_sms) {
    // Entries without a mismatch or crash are left out, so the comma depends on a flag; the first
    // entry written need not be the first in the map.
    if (c.mismatch == 0 && c.crash == 0) continue;
    if (!first) s += ',';
    first = false;
    JsonWriter w;
    w.begin_object()
        .kv("mismatch", c.mismatch)
        .kv("crash", c.crash)
        .kv("events", c.events)
        .kv("first_t", round1(c.first_t))
        .kv("last_t", round1(c.last_t))
        .kv("first_step", c.first_step)
        .kv("first_temp", c.first_temp)
        .kv("first_clk", c.first_clk)
        .kv("first_power", c.first_power)
        .end();
    append_member(s, sm, w.text());
  }
  s += "},\"isolated\":" + std::to_string(isolated.size());
  s += ",\"crash_list\":[";
  // Only the list is cut; the crashes number above is written in full.
  append_list(s, crash_list, kMaxCrashEntries);
  s += "],\"xid\":[";
  for (size_t i = 0; i < xid_lines.size(); ++i) {
    if (i) s += ',';
    // These are raw kernel log lines, so they need quoting, unlike the stored records in the other
    // lists.
    s += json_quote(xid_lines[i]);
  }
  s += "],\"bad_cpus\":{";
  first = true;
  // No filter here: an entry in this map is enough, matching the verdict test in run.
  for (const auto& [cpu, c] : bad_cpus) {
    if (!first) s += ',';
    first = false;
    JsonWriter w;
    w.begin_object().kv("mismatch", c.mismatch).kv("crash", c.crash).kv("first_step", c.first_step).end();
    append_member(s, cpu, w.text());
  }
  s += "},\"ram_errors\":" + std::to_string(ram_errors);
  s += ",\"disk_errors\":" + std::to_string(disk_errors);
  s += ",\"sys\":[";
  append_list(s, sys_results, sys_results.size());
  s += "],\"errors\":[";
  append_list(s, bad_events, bad_events.size());
  s += "]";
  // Left out when empty, because a key without a value would make the document invalid.
  if (!perf_line.empty()) s += ",\"perf\":" + perf_line;
  if (!vram_line.empty()) s += ",\"vram\":" + vram_line;
  if (!pcie_line.empty()) s += ",\"pcie\":" + pcie_line;
  s += "}";
  return s;
}

std::string Runner::last_summary() {
  std::lock_guard<std::mutex> lk(state_mutex);
  // Empty from the start of a run until it finishes, because prepare_run clears it.
  return last_summary_doc;
}

std::string Runner::state_json(uint64_t since) {
  std::lock_guard<std::mutex> lk(state_mutex);
  // While a run is active the flag overrides the stored status.
  std::string s = "{\"status\":" + json_quote(running.load() ? std::string("running") : status);
  s += ",\"id\":" + json_quote(run_id);
  s += ",\"preset\":" + json_quote(preset);
  s += ",\"step\":" + std::to_string(cur_step);
  s += ",\"stop_temp\":" + std::to_string(static_cast<long long>(stop_temp.load()));
  s += ",\"plan\":" + plan_json;
  s += ",\"total\":" + std::to_string(events.size());
  s += ",\"events\":[";
  // With 5 events and since at 3, events 3 and 4 are sent, and the caller passes the total of 5
  // next time. A value at or past the end gives an empty list. prepare_run clears the events, so a
  // position is meaningful only for the run id it came with.
  for (uint64_t i = since; i < events.size(); ++i) {
    if (i != since) s += ',';
    s += events[i];
  }
  s += "]}";
  return s;
}
