// One run as plain data, and the functions that change it and build the documents read from it.
// Nothing here locks, writes a file or reads a clock: the Runner holds its lock around these calls,
// passes the time in, and writes the file lines they hand back.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tester/run/run_words.h"
#include "tester/plan/plans.h"

// What is known about one SM or one CPU hardware thread during a run.
struct BadCore {
  uint64_t mismatch = 0;
  uint32_t crash = 0;
  double first_t = -1;
  double last_t = -1;
  double first_temp = -1;
  double first_clk = -1;
  double first_power = -1;
  std::string first_step;
  uint32_t events = 0;
};

struct RunRecord {
  std::string status = run_status::kIdle;
  std::string run_id;
  std::string preset;
  std::string plan_json = "[]";
  std::vector<std::string> events;  // journal records, in order ("n" is the index)
  double run_start = 0;             // Unix seconds
  int cur_step = -1;
  uint32_t crashes = 0, skipped = 0;
  uint32_t steps_not_run = 0;  // steps that ended with status "error": set-up failed, nothing tested
  uint64_t vram_errors = 0, pcie_errors = 0, ram_errors = 0, disk_errors = 0;
  std::map<int, BadCore> bad_sms, bad_cpus;
  std::set<int> isolated;
  std::vector<std::string> crash_list, bad_events, sys_results;
  std::string perf_line, vram_line, pcie_line;
  uint32_t incidents = 0;  // per-SM incident lines written this run
  int32_t cur_sm = -1;
  int32_t last_cpu = -1;
  // Latest telemetry of the card under test; kept from run to run.
  double cur_temp = -1, cur_clk = -1, cur_power = -1;
  bool clock_locked = false;
  std::string last_summary;  // summary of the last finished run
  std::vector<std::string> xid_lines;
};

// A faulty unit found while applying a line, for whoever echoes progress.
struct BadUnitNote {
  bool cpu = false;  // a CPU hardware thread, else an SM
  int unit = -1;
  bool crash = false;
  double t = 0;  // seconds since the run started
  std::string step;
  double clk = -1, temp = -1;
};

// File lines and notes produced by applying one worker line.
struct LineOutput {
  std::vector<std::string> incidents;  // for cores.jsonl
  std::vector<std::string> results;    // for results.jsonl
  std::vector<BadUnitNote> notes;
};

// Clears everything of the previous run except the telemetry and marks the new one running.
void begin_run(RunRecord& r, const std::string& id, const std::string& preset, const std::string& plan_json,
               double now);
// The journal record `{"n":..,"s":step,"t":..,"d":line}`, appended to the events; the caller writes
// the returned text to the journal file.
std::string add_event(RunRecord& r, int step, const std::string& line, double now);
// Applies one JSON worker line of `step` (or a crash line the tester made for it).
void apply_worker_line(RunRecord& r, const Step& step, const std::string& line, double now, LineOutput& out);

// True when an SM already showed a mismatch or a crash, or (with `count_crashes`) any step crashed.
bool sm_error_seen(const RunRecord& r, bool count_crashes);
// True when the run found any fault at all.
bool run_found_errors(const RunRecord& r);
// The verdict and reason of the summary ("pass"/"fail"/"stopped"/"incomplete", "" / "temperature" /
// "user" / "error"). A run that found nothing but could not run some of its steps did not pass.
void run_verdict(bool found, bool temp_stop, bool user_stop, std::string& verdict, std::string& reason,
                 uint32_t steps_not_run = 0);

// The "summary" journal event.
std::string summary_document(const RunRecord& r, const std::string& verdict, const std::string& reason, double now);
// The state document with the events from index `since` on.
std::string state_document(const RunRecord& r, bool running, double stop_temp, uint64_t since);

// One past run as its journal's first line and last summary line ("" when the run never ended).
struct JournalHead {
  std::string id;
  std::string header;
  std::string summary;
};
// The history list, in the order given.
std::string history_document(const std::vector<JournalHead>& runs);
