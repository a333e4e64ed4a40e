// The documents built from a run record: the run summary, the incremental state document and the
// history list of past runs.
#include "common/json_scan.h"
#include "common/json_writer.h"
#include "tester/base/event_names.h"
#include "tester/run/run_record.h"
#include "tester/base/clocks.h"

namespace {

// Limits only the list in the summary: "crashes" still carries the full count, so 60 crashes give
// a total of 60 and the first 50 entries.
constexpr size_t kMaxCrashEntries = 50;

// Each item must already be complete JSON, because it goes in without quoting or checking; one
// broken item would spoil the whole document.
void raw_items(JsonWriter& w, const std::vector<std::string>& items, size_t limit) {
  w.begin_array();
  for (size_t i = 0; i < items.size() && i < limit; ++i) w.raw(items[i]);
  w.end();
}

}  // namespace

// The duration is cut to whole seconds: a start at 100.0 and an end at 161.9 give 61.
std::string summary_document(const RunRecord& r, const std::string& verdict, const std::string& reason, double now) {
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kSummary)
      .kv("verdict", verdict)
      .kv("reason", reason)
      .kv("duration", static_cast<long long>(now - r.run_start))
      .kv("crashes", r.crashes)
      .kv("skipped", r.skipped)
      .kv("vram_errors", r.vram_errors)
      .kv("pcie_errors", r.pcie_errors);
  w.key("bad_sms").begin_object();
  for (const auto& [sm, c] : r.bad_sms) {
    // Passes over an entry without a fault, the same test sm_error_seen uses, so an SM listed here
    // also counts towards the verdict.
    if (c.mismatch == 0 && c.crash == 0) continue;
    w.key(std::to_string(sm))
        .begin_object()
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
  }
  w.end();
  w.kv("isolated", static_cast<uint64_t>(r.isolated.size()));
  w.key("crash_list");
  raw_items(w, r.crash_list, kMaxCrashEntries);
  w.key("xid").begin_array();
  for (const std::string& l : r.xid_lines) w.value(l);
  w.end();
  w.key("bad_cpus").begin_object();
  // No filter here: note_cpu creates an entry only for a real fault, and run_found_errors treats
  // any entry as one.
  for (const auto& [cpu, c] : r.bad_cpus)
    w.key(std::to_string(cpu))
        .begin_object()
        .kv("mismatch", c.mismatch)
        .kv("crash", c.crash)
        .kv("first_step", c.first_step)
        .end();
  w.end();
  w.kv("ram_errors", r.ram_errors).kv("disk_errors", r.disk_errors);
  w.key("sys");
  raw_items(w, r.sys_results, r.sys_results.size());
  w.key("errors");
  raw_items(w, r.bad_events, r.bad_events.size());
  // These keys are left out when no such result came, since a key followed by empty raw text would
  // not be valid JSON.
  if (!r.perf_line.empty()) w.key("perf").raw(r.perf_line);
  if (!r.vram_line.empty()) w.key("vram").raw(r.vram_line);
  if (!r.pcie_line.empty()) w.key("pcie").raw(r.pcie_line);
  w.end();
  return w.text();
}

// An event's "n" is its index, so a reader that passes its last "n" plus one gets only what is
// new. With 12 events, `since` 10 returns events 10 and 11; 12 or more returns an empty array, and
// "total" is 12 either way.
std::string state_document(const RunRecord& r, bool running, double stop_temp, uint64_t since) {
  JsonWriter w;
  w.begin_object()
      .kv("status", running ? std::string(run_status::kRunning) : r.status)
      .kv("id", r.run_id)
      .kv("preset", r.preset)
      .kv("step", r.cur_step)
      .kv("stop_temp", static_cast<long long>(stop_temp));
  w.key("plan").raw(r.plan_json);
  w.kv("total", static_cast<uint64_t>(r.events.size()));
  w.key("events").begin_array();
  for (uint64_t i = since; i < r.events.size(); ++i) w.raw(r.events[i]);
  w.end();
  w.end();
  return w.text();
}

std::string history_document(const std::vector<JournalHead>& runs) {
  JsonWriter w;
  w.begin_array();
  for (const JournalHead& f : runs) {
    std::string gpu_name;
    // The name is looked up from the gpu object onwards, so an earlier "name" in the header cannot
    // be taken for it. A header without that object leaves the name empty.
    size_t g = f.header.find("\"gpu\":{");
    if (g != std::string::npos) gpu_name = json_string(std::string_view(f.header).substr(g), "name");
    // A run that never ended has an empty summary: it is listed as incomplete with a duration of
    // 0.
    w.begin_object()
        .kv("id", f.id)
        .kv("preset", json_string(f.header, "preset"))
        .kv("gpu", gpu_name)
        .kv("started", json_number(f.header, "started", 0))
        .kv("verdict", f.summary.empty() ? std::string(verdicts::kIncomplete) : json_string(f.summary, "verdict"))
        .kv("duration", json_number(f.summary, "duration", 0))
        .kv("host", json_string(f.header, "host"))
        .end();
  }
  w.end();
  return w.text();
}
