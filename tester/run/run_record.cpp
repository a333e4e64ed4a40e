// What a worker line does to the run: the per-SM and per-thread records, the error totals, the
// crash list, and the lines for results.jsonl and cores.jsonl.
#include "tester/run/run_record.h"

#include <cstdio>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "tester/base/clocks.h"
#include "tester/base/event_names.h"

namespace {

// Bounds the incident lines one run can add when an SM keeps failing; the counters in bad_sms go
// on past it.
constexpr uint32_t kMaxSmIncidents = 3000;
// Bounds the "errors" array of the summary, which is held in memory for the whole run.
constexpr size_t kMaxBadEvents = 500;

// Negative values and NaN become 0, because converting them to an unsigned type is undefined; a
// fraction is dropped.
uint64_t to_u64(double v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// Records one finding in up to four places: the SM's record, an incident line, the summary's error
// list and a progress note. `n` is added to the mismatches, so callers pass new mismatches, not a
// running total. A crash comes with `n` 0 and is kept all the same.
void note_bad(RunRecord& r, int sm, uint64_t n, bool crash, const Step& step, double now, LineOutput& out) {
  if (n == 0 && !crash) return;
  double t = now - r.run_start;
  // A crash that names no SM arrives as -1: it gets no SM record or incident line, but still
  // reaches the error list and the notes.
  if (sm >= 0) {
    BadCore& c = r.bad_sms[sm];
    c.mismatch += n;
    if (crash) c.crash += 1;
    // A negative first_t marks a fresh record. The step and telemetry of the first fault are
    // frozen here; later faults move only last_t and the counts.
    if (c.first_t < 0) {
      c.first_t = t;
      c.first_step = step.label;
      c.first_temp = r.cur_temp;
      c.first_clk = r.cur_clk;
      c.first_power = r.cur_power;
    }
    c.last_t = t;
    c.events += 1;
    if (r.incidents < kMaxSmIncidents) {
      ++r.incidents;
      JsonWriter w;
      // "t" is Unix time here, since cores.jsonl outlives the run; the error list below uses
      // seconds from the run's start.
      w.begin_object()
          .kv("t", now)
          .kv("src", "run")
          .kv("run", r.run_id)
          .kv("sm", sm)
          .kv("kind", crash ? "crash" : "mismatch")
          .kv("n", n)
          .kv("test", step.label)
          .kv("clk", r.cur_clk)
          .kv("temp", r.cur_temp)
          .kv("power", r.cur_power)
          .end();
      out.incidents.push_back(w.text());
    }
  }
  if (r.bad_events.size() < kMaxBadEvents) {
    JsonWriter w;
    w.begin_object()
        .kv("t", round1(t))
        .kv("step", step.label)
        .kv("sm", sm)
        .kv("n", n)
        .kv("crash", crash)
        .kv("temp", r.cur_temp)
        .kv("clk", r.cur_clk)
        .kv("power", r.cur_power)
        .end();
    r.bad_events.push_back(w.text());
  }
  // Sent even when both limits are reached, so live progress misses nothing.
  out.notes.push_back({false, sm, crash, t, step.label, r.cur_clk, r.cur_temp});
}

// The counterpart of note_bad for CPU threads. A negative `cpu` is dropped entirely, incident
// lines have no limit, and nothing goes to the error list or the first_temp, first_clk and
// first_power fields.
void note_cpu(RunRecord& r, int cpu, uint64_t n, bool crash, const Step& step, double now, LineOutput& out) {
  if ((n == 0 && !crash) || cpu < 0) return;
  double t = now - r.run_start;
  BadCore& c = r.bad_cpus[cpu];
  c.mismatch += n;
  if (crash) c.crash += 1;
  if (c.first_t < 0) {
    c.first_t = t;
    c.first_step = step.label;
  }
  c.last_t = t;
  c.events += 1;
  JsonWriter w;
  w.begin_object()
      .kv("t", now)
      .kv("src", "run")
      .kv("run", r.run_id)
      .kv("dev", "cpu")
      .kv("cpu", cpu)
      .kv("kind", crash ? "crash" : "mismatch")
      .kv("n", n)
      .kv("test", step.label)
      .end();
  out.incidents.push_back(w.text());
  out.notes.push_back({true, cpu, crash, t, step.label, r.cur_clk, r.cur_temp});
}

// The results.jsonl line: the time with six decimals, the run, the step and the worker's result.
std::string result_record(const RunRecord& r, const Step& step, const std::string& line, double now) {
  char t[64];
  std::snprintf(t, sizeof t, "%f", now);
  JsonWriter w;
  w.begin_object();
  w.key("t").raw(t);
  w.kv("run", r.run_id).kv("step", step.label);
  w.key("r").raw(line);
  w.end();
  return w.text();
}

// System results (ram, disk, cpu_*) are all kept and also go to results.jsonl. For perf, vram and
// pcie only the latest line is kept.
void apply_result(RunRecord& r, const Step& step, const std::string& line, double now, LineOutput& out) {
  std::string kind = json_string(line, "kind");
  if (kind == "ram" || kind == "disk" || starts_with(kind, "cpu_")) {
    uint64_t errors = to_u64(json_number(line, "errors", 0));
    if (kind == "ram") r.ram_errors += errors;
    if (kind == "disk") r.disk_errors += errors;
    r.sys_results.push_back(line);
    out.results.push_back(result_record(r, step, line, now));
    // A clean result leaves a results line but no incident.
    if (errors != 0) {
      JsonWriter w;
      w.begin_object()
          .kv("t", now)
          .kv("src", "run")
          .kv("run", r.run_id)
          .kv("dev", kind)
          .kv("kind", kind)
          .kv("n", errors)
          .kv("test", step.label)
          .kv("path", json_string(line, "path"))
          .kv("msg", kind == "ram" ? std::string("erori la verificarea memoriei") : json_string(line, "label"))
          .end();
      out.incidents.push_back(w.text());
    }
  } else if (kind == "perf") {
    r.perf_line = line;
  } else if (kind == "vram") {
    // The line is replaced while the errors add up: results with 2 and then 3 errors leave the
    // second line and a total of 5.
    r.vram_line = line;
    r.vram_errors += to_u64(json_number(line, "errors", 0));
  } else if (kind == "pcie") {
    r.pcie_line = line;
    r.pcie_errors += to_u64(json_number(line, "errors", 0));
  }
}

}  // namespace

// Starts from a default record and copies back what must survive, so a field added to RunRecord is
// reset without a change here. A value that should last across runs has to be copied explicitly.
void begin_run(RunRecord& r, const std::string& id, const std::string& preset, const std::string& plan_json,
               double now) {
  RunRecord fresh;
  fresh.cur_temp = r.cur_temp;
  fresh.cur_clk = r.cur_clk;
  fresh.cur_power = r.cur_power;
  fresh.status = run_status::kRunning;
  fresh.run_id = id;
  fresh.preset = preset;
  fresh.plan_json = plan_json;
  fresh.run_start = now;
  r = std::move(fresh);
}

std::string add_event(RunRecord& r, int step, const std::string& line, double now) {
  // The time keeps both decimals ("1.50"), and the worker's line goes in as it came.
  char t[64];
  std::snprintf(t, sizeof t, "%.2f", now - r.run_start);
  JsonWriter w;
  // "n" is read before the append, which makes it the event's own index: the third event, 1.5
  // seconds in, gets "n" 2 and "t" 1.50.
  w.begin_object().kv("n", static_cast<uint64_t>(r.events.size())).kv("s", step).key("t").raw(t).key("d").raw(line).end();
  std::string rec = std::move(w.out);
  r.events.push_back(rec);
  return rec;
}

// Lines must be applied in the order they came, because a crash in a cpu_iso step is charged to
// the thread named by the latest start line. A line whose "ev" matches no branch changes nothing.
void apply_worker_line(RunRecord& r, const Step& step, const std::string& line, double now, LineOutput& out) {
  std::string ev = json_string(line, "ev");
  if (ev == ev::kTick) {
    // Ticks without a "bad" object skip the map parsing.
    if (line.find("\"bad\":{") != std::string::npos)
      for (const auto& [sm, n] : json_count_map(line, "bad")) note_bad(r, sm, n, false, step, now, out);
  } else if (ev == ev::kCpuTick) {
    if (line.find("\"badcpu\":{") != std::string::npos)
      for (const auto& [cpu, n] : json_count_map(line, "badcpu")) note_cpu(r, cpu, n, false, step, now, out);
  } else if (ev == ev::kIsoStart) {
    r.cur_sm = static_cast<int32_t>(json_number(line, "sm", -1));
  } else if (ev == ev::kCpuIsoStart) {
    // Remembered for the crash branch, which takes the thread from here and not from the crash
    // line.
    r.last_cpu = static_cast<int32_t>(json_number(line, "cpu", -1));
  } else if (ev == ev::kIso) {
    int sm = static_cast<int>(json_number(line, "sm", -1));
    uint64_t n = to_u64(json_number(line, "mismatch", 0));
    auto bad = json_count_map(line, "bad");
    // The line's own count is used only when "bad" does not list the same SM, otherwise it would
    // count twice: SM 5 with mismatch 3 and bad {5: 3} adds 3, not 6.
    if (sm >= 0 && n != 0 && bad.find(sm) == bad.end()) note_bad(r, sm, n, false, step, now, out);
    for (const auto& [k, v] : bad) note_bad(r, k, v, false, step, now, out);
    // Clean SMs are added too, and the set counts an SM tested twice once.
    if (sm >= 0) r.isolated.insert(sm);
  } else if (ev == ev::kCpuIso) {
    uint64_t n = to_u64(json_number(line, "mismatch", 0));
    if (n != 0) note_cpu(r, static_cast<int>(json_number(line, "cpu", -1)), n, false, step, now, out);
  } else if (ev == ev::kResult) {
    apply_result(r, step, line, now, out);
  } else if (ev == ev::kCrash) {
    ++r.crashes;
    JsonWriter w;
    w.begin_object().kv("step", step.id);
    if (step.group == step_group::kCpuIso) {
      // With no start line seen, last_cpu is -1: note_cpu drops the finding, while the crash still
      // counts and is listed.
      note_cpu(r, r.last_cpu, 0, true, step, now, out);
      w.kv("cpu", r.last_cpu);
    } else {
      int target = static_cast<int>(json_number(line, "target", -1));
      note_bad(r, target, 0, true, step, now, out);
      w.kv("sm", target);
    }
    w.kv("msg", json_string(line, "msg")).end();
    r.crash_list.push_back(w.text());
  }
}

// With `count_crashes`, a crash in any step is enough, even one that names no SM.
bool sm_error_seen(const RunRecord& r, bool count_crashes) {
  if (count_crashes && r.crashes > 0) return true;
  for (const auto& [sm, c] : r.bad_sms)
    if (c.mismatch > 0 || c.crash > 0) return true;
  return false;
}

// Skipped steps and steps that could not run are not faults; run_verdict handles the latter
// through `steps_not_run`.
bool run_found_errors(const RunRecord& r) {
  return r.crashes || r.vram_errors || r.pcie_errors || r.ram_errors || r.disk_errors || !r.bad_cpus.empty() ||
         sm_error_seen(r, false);
}

// A found fault gives "fail" however the run ended; the stop then only sets the reason.
// Temperature goes before the user's stop when both are set.
void run_verdict(bool found, bool temp_stop, bool user_stop, std::string& verdict, std::string& reason,
                 uint32_t steps_not_run) {
  verdict = found ? verdicts::kFail : verdicts::kPass;
  reason.clear();
  if (temp_stop) {
    verdict = found ? verdicts::kFail : verdicts::kStopped;
    reason = reasons::kTemperature;
  } else if (user_stop) {
    verdict = found ? verdicts::kFail : verdicts::kStopped;
    // Steps that could not run matter only in the next branch, so a stopped run without faults
    // stays "stopped", even with `steps_not_run` above 0.
    reason = reasons::kUser;
  } else if (!found && steps_not_run > 0) {
    verdict = verdicts::kIncomplete;
    reason = reasons::kError;
  }
}
