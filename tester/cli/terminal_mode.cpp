// Terminal mode: one plan run with its progress printed, and an exit code that tells the verdict.
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/json_scan.h"
#include "tester/base/child.h"
#include "tester/cli/cli.h"
#include "tester/cli/terminal_report.h"
#include "tester/base/clocks.h"
#include "tester/run/run_words.h"
#include "tester/run/runner.h"
#include "tester/cli/terminal_echo.h"

std::string terminal_result(const std::string& summary, uint32_t steps_not_run, int& code) {
  const std::string verdict = json_string(summary, "verdict");
  code = verdict == verdicts::kPass ? 0 : 1;
  if (verdict == verdicts::kPass) return "PASS - no errors found";
  if (verdict == verdicts::kFail) return "FAIL - errors found (see above)";
  if (verdict == verdicts::kIncomplete) return "INCOMPLETE - " + std::to_string(steps_not_run) + " step(s) could not run";
  return "STOPPED";
}

namespace {

// The report of a run (or of its refusal), when --report-dir asked for one.
void report(const TesterOptions& o, const RunReport& r) {
  if (o.report_dir.empty()) return;
  std::string err = write_run_report(o.report_dir, r);
  if (!err.empty()) std::fprintf(stderr, "kovra-gpu: %s\n", err.c_str());
}

}  // namespace

int terminal_mode(const TesterOptions& o) {
  // A report that could not be written would go unnoticed after a long run: find out first.
  if (!o.report_dir.empty()) {
    std::string err = check_report_dir(o.report_dir, o.device);
    if (!err.empty()) {
      std::fprintf(stderr, "kovra-gpu: %s\n", err.c_str());
      return 2;
    }
  }
  TerminalEcho echo;  // outlives the runner, whose run thread calls it
  Runner runner(self_exe(), o.data_dir);
  std::printf("%s\n%s\n\n", banner().c_str(), runner.info_json(false).c_str());
  std::fflush(stdout);
  runner.set_observer(&echo);
  g_second_signal_ends.store(true);
  std::string err = runner.start(o.run, o.device, o.stop_temp, "");
  if (!err.empty()) {
    std::fprintf(stderr, "kovra-gpu: %s\n", err.c_str());
    report(o, refused_report(o.device, o.run, err, wall_now()));
    return 2;
  }
  // Ctrl+C or SIGTERM stops the run the way the page's stop button does: the summary is still written.
  bool asked = false;
  while (runner.is_running()) {
    if (!asked && g_quit.load()) {
      asked = true;
      runner.stop();
      std::fprintf(stderr, "kovra-gpu: stopping the run (a second Ctrl+C ends at once)\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  runner.wait();
  std::string summary = runner.last_summary();
  std::printf("\n%s\n", summary.c_str());
  int code = 1;
  std::printf("\nRESULT: %s\n", terminal_result(summary, runner.steps_not_run(), code).c_str());
  std::fflush(stdout);
  RunReport r;
  r.device = o.device;
  r.preset = o.run;
  r.run_id = runner.run_id();
  r.verdict = run_verdict_of(summary);
  r.summary = summary;
  r.end = wall_now();
  report(o, r);
  return code;
}
