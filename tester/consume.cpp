// What the tester does with each worker line: the journal record, the run state, and the
// permanent per-core and per-test records in results.jsonl and cores.jsonl.
#include <cstdio>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "tester/json_quote.h"
#include "tester/run_time.h"
#include "tester/runner.h"

namespace {

// Both limits keep the earliest entries and drop later ones. The per-SM counts in bad_sms go on
// growing past them.
constexpr uint32_t kMaxSmIncidents = 3000;
constexpr size_t kMaxBadEvents = 500;

// Negative numbers and NaN fail the comparison and become 0; converting a negative double to an
// unsigned type is undefined.
uint64_t to_u64(double v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

}  // namespace

void Runner::push(int step, const std::string& line) {
  std::lock_guard<std::mutex> lk(state_mutex);
  // After the run has ended only the summary is still accepted, so late worker lines cannot follow
  // it.
  if (!running.load() && line.find("\"ev\":\"summary\"") == std::string::npos) return;
  // The line is inserted as it stands and must be valid JSON. "n" is the record's index in events:
  // the first record, from step 2 after 1.5 s, becomes {"n":0,"s":2,"t":1.50,"d":...}.
  char head[96];
  std::snprintf(head, sizeof head, "{\"n\":%zu,\"s\":%d,\"t\":%.2f,\"d\":", events.size(), step,
                wall_now() - run_start);
  std::string rec = head + line + "}";
  if (journal) {
    std::fwrite(rec.data(), 1, rec.size(), journal);
    std::fputc('\n', journal);
    // Flushed per record, so what was journaled survives if the tester process is killed.
    std::fflush(journal);
  }
  events.push_back(std::move(rec));
}

// Sorts one worker line by its event name into the run state; names not handled here change
// nothing. It holds state_mutex throughout and takes files_mutex inside save_result and
// add_incident, so code that needs both must lock in that order. Calling push from here would
// deadlock, since it locks state_mutex again.
void Runner::consume(const Step& step, const std::string& line) {
  std::lock_guard<std::mutex> lk(state_mutex);
  std::string ev = json_string(line, "ev");
  if (ev == "tick") {
    // A cheap text search that spares ticks without a "bad" map the parsing.
    if (line.find("\"bad\":{") != std::string::npos)
      for (const auto& [sm, n] : json_count_map(line, "bad")) note_bad(sm, n, false, step);
  } else if (ev == "cpu_tick") {
    if (line.find("\"badcpu\":{") != std::string::npos)
      for (const auto& [cpu, n] : json_count_map(line, "badcpu")) note_cpu(cpu, n, false, step);
  } else if (ev == "iso_start") {
    cur_sm = static_cast<int32_t>(json_number(line, "sm", -1));
  } else if (ev == "cpu_iso_start") {
    // Remembered because a crash in a cpu_iso step is blamed on the thread announced last, not on
    // the crash line's own target.
    last_cpu = static_cast<int32_t>(json_number(line, "cpu", -1));
  } else if (ev == "iso") {
    int sm = static_cast<int>(json_number(line, "sm", -1));
    uint64_t n = to_u64(json_number(line, "mismatch", 0));
    auto bad = json_count_map(line, "bad");
    // The total is used only when the map has no entry for this SM, otherwise it would count
    // twice. With sm 5 and mismatch 12, an empty map notes 12 here, while {"5":12} leaves it to
    // the loop below.
    if (sm >= 0 && n != 0 && bad.find(sm) == bad.end()) note_bad(sm, n, false, step);
    for (const auto& [k, v] : bad) note_bad(k, v, false, step);
    // Clean SMs are entered too: the set tells which were tested alone, not which failed.
    if (sm >= 0) isolated.insert(sm);
  } else if (ev == "cpu_iso") {
    uint64_t n = to_u64(json_number(line, "mismatch", 0));
    if (n != 0) note_cpu(static_cast<int>(json_number(line, "cpu", -1)), n, false, step);
  } else if (ev == "result") {
    std::string kind = json_string(line, "kind");
    // These kinds are also stored in results.jsonl; perf, vram and pcie results only update the
    // run state.
    if (kind == "ram" || kind == "disk" || starts_with(kind, "cpu_")) {
      uint64_t errors = to_u64(json_number(line, "errors", 0));
      if (kind == "ram") ram_errors += errors;
      if (kind == "disk") disk_errors += errors;
      sys_results.push_back(line);
      save_result(line, step);
      if (errors != 0) {
        JsonWriter w;
        w.begin_object()
            .kv("t", wall_now())
            .kv("src", "run")
            .kv("run", run_id)
            .kv("dev", kind)
            .kv("kind", kind)
            .kv("n", errors)
            .kv("test", step.label)
            .kv("path", json_string(line, "path"))
            .kv("msg", kind == "ram" ? std::string("erori la verificarea memoriei") : json_string(line, "label"))
            .end();
        add_incident(w.text());
      }
    } else if (kind == "perf") {
      // A later line replaces the earlier one, while the error totals of vram and pcie add up over
      // the run.
      perf_line = line;
    } else if (kind == "vram") {
      vram_line = line;
      vram_errors += to_u64(json_number(line, "errors", 0));
    } else if (kind == "pcie") {
      pcie_line = line;
      pcie_errors += to_u64(json_number(line, "errors", 0));
    }
  } else if (ev == "crash") {
    ++crashes;
    std::string entry = "{\"step\":" + json_quote(step.id);
    if (step.group == "cpu_iso") {
      // If no thread was announced, last_cpu may be negative; note_cpu then ignores it, but the
      // crash is still counted and listed.
      note_cpu(last_cpu, 0, true, step);
      entry += ",\"cpu\":" + std::to_string(last_cpu);
    } else {
      int target = static_cast<int>(json_number(line, "target", -1));
      note_bad(target, 0, true, step);
      entry += ",\"sm\":" + std::to_string(target);
    }
    entry += ",\"msg\":" + json_quote(json_string(line, "msg")) + "}";
    crash_list.push_back(std::move(entry));
  }
}

// Adds one finding to an SM's totals, the permanent record, the event list and the terminal. It
// does not lock, so the caller must hold state_mutex. Mismatches of 3 and 2 followed by a crash
// leave mismatch 5, crash 1 and events 3, with the first_ fields still describing the first
// finding.
void Runner::note_bad(int sm, uint64_t n, bool crash, const Step& step) {
  if (n == 0 && !crash) return;
  double t = wall_now() - run_start;
  // A finding without a known SM gets no totals and no permanent record, but still reaches
  // bad_events and the terminal.
  if (sm >= 0) {
    BadCore& c = bad_sms[sm];
    c.mismatch += n;
    if (crash) c.crash += 1;
    // A negative first_t means nothing has been noted yet, so temperature, clock and power are
    // kept from the first finding only.
    if (c.first_t < 0) {
      c.first_t = t;
      c.first_step = step.label;
      c.first_temp = cur_temp;
      c.first_clk = cur_clk;
      c.first_power = cur_power;
    }
    c.last_t = t;
    c.events += 1;
    if (incidents < kMaxSmIncidents) {
      ++incidents;
      JsonWriter w;
      w.begin_object()
          .kv("t", wall_now())
          .kv("src", "run")
          .kv("run", run_id)
          .kv("sm", sm)
          .kv("kind", crash ? "crash" : "mismatch")
          .kv("n", n)
          .kv("test", step.label)
          .kv("clk", cur_clk)
          .kv("temp", cur_temp)
          .kv("power", cur_power)
          .end();
      add_incident(w.text());
    }
  }
  if (bad_events.size() < kMaxBadEvents) {
    JsonWriter w;
    w.begin_object()
        .kv("t", round1(t))
        .kv("step", step.label)
        .kv("sm", sm)
        .kv("n", n)
        .kv("crash", crash)
        .kv("temp", cur_temp)
        .kv("clk", cur_clk)
        .kv("power", cur_power)
        .end();
    bad_events.push_back(w.text());
  }
  if (echo.load()) {
    std::printf("    ! %s SM %d  la %.1f s, %s, %.0f MHz, %.0f C\n", crash ? "blocare" : "eroare", sm, t,
                step.label.c_str(), cur_clk, cur_temp);
    std::fflush(stdout);
  }
}

// The processor counterpart of note_bad, also called with state_mutex held. A negative thread
// number is dropped entirely, and the card's temperature, clock and power are left out.
void Runner::note_cpu(int cpu, uint64_t n, bool crash, const Step& step) {
  if ((n == 0 && !crash) || cpu < 0) return;
  double t = wall_now() - run_start;
  BadCore& c = bad_cpus[cpu];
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
      .kv("t", wall_now())
      .kv("src", "run")
      .kv("run", run_id)
      .kv("dev", "cpu")
      .kv("cpu", cpu)
      .kv("kind", crash ? "crash" : "mismatch")
      .kv("n", n)
      .kv("test", step.label)
      .end();
  add_incident(w.text());
  if (echo.load()) {
    std::printf("    ! procesor: firul %d %s (%s)\n", cpu, crash ? "a blocat testul" : "a dat rezultate greșite",
                step.label.c_str());
    std::fflush(stdout);
  }
}

void Runner::save_result(const std::string& line, const Step& step) {
  char t[64];
  std::snprintf(t, sizeof t, "%f", wall_now());
  // The worker's line becomes the value of "r" without quoting, so it has to be a complete JSON
  // object.
  std::string rec = std::string("{\"t\":") + t + ",\"run\":" + json_quote(run_id) + ",\"step\":" + json_quote(step.label) +
                    ",\"r\":" + line + "}";
  std::lock_guard<std::mutex> lk(files_mutex);
  append_line(data_dir + "/results.jsonl", rec);
}

void Runner::add_incident(const std::string& line) {
  // The same mutex guards both files and is taken per line, so appends from different threads do
  // not mix.
  std::lock_guard<std::mutex> lk(files_mutex);
  append_line(data_dir + "/cores.jsonl", line);
}
