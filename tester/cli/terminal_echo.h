// The terminal's view of a run: step headings, findings, chosen worker lines and crashes on stdout.
#pragma once
#include "tester/run/run_observer.h"

class TerminalEcho : public RunObserver {
 public:
  void step_started(size_t i, size_t total, const Step& step) override;
  void bad_unit(const BadUnitNote& note) override;
  void worker_line(const std::string& ev, const std::string& line) override;
  void crashed(int target) override;
};
