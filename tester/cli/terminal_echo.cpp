/*
 * Prints a run's progress to standard output as the runner reports it through the RunObserver
 * calls. Worker lines are filtered by event name, and those that pass are shown as raw JSON. Each
 * call flushes, because output sent to a pipe or file would otherwise sit in the buffer.
 */
#include "tester/cli/terminal_echo.h"

#include <cstdio>

#include "common/json_scan.h"
#include "tester/base/event_names.h"

namespace {

// Findings and results are worth a line; ticks and clean isolation lines are not.
bool echoed_event(const std::string& ev, const std::string& line) {
  // The parameter ev does not hide namespace ev: a name before "::" is looked up among namespaces
  // and types only.
  if (ev == ev::kPerf || ev == ev::kResult || ev == ev::kCrash || ev == ev::kError || ev == ev::kMemErr) return true;
  return ev == ev::kIso && json_number(line, "mismatch", 0) != 0;
}

}  // namespace

void TerminalEcho::step_started(size_t i, size_t total, const Step& step) {
  std::printf("[%zu/%zu] %s\n", i + 1, total, step.label.c_str());
  std::fflush(stdout);
}

void TerminalEcho::bad_unit(const BadUnitNote& n) {
  if (n.cpu)
    std::printf("    ! procesor: firul %d %s (%s)\n", n.unit, n.crash ? "a blocat testul" : "a dat rezultate greșite",
                n.step.c_str());
  else
    std::printf("    ! %s SM %d  la %.1f s, %s, %.0f MHz, %.0f C\n", n.crash ? "blocare" : "eroare", n.unit, n.t,
                n.step.c_str(), n.clk, n.temp);
  std::fflush(stdout);
}

void TerminalEcho::worker_line(const std::string& ev, const std::string& line) {
  // Must come before the filter, which does not list this event and would drop it.
  if (ev == ev::kMap) {  // the core-map step's progress: one line per SM
    const std::string loc = json_string(line, "loc");
    std::printf("    SM %d: %s\n", static_cast<int>(json_number(line, "sm", -1)),
                loc.empty() ? "no Xid line" : loc.c_str());
    std::fflush(stdout);
    return;
  }
  if (!echoed_event(ev, line)) return;
  std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
}

void TerminalEcho::crashed(int target) {
  if (target >= 0)
    std::printf("    CRASH on SM %d\n", target);
  else
    std::printf("    CRASH\n");
  std::fflush(stdout);
}
