// Progress of a run for whoever shows it as it happens (the terminal mode prints it).
// Every call comes from the run thread, with no Runner lock held.
#pragma once
#include <cstddef>
#include <string>

#include "tester/run/run_record.h"

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Step `i` of `total` (from 0) starts.
  virtual void step_started(size_t i, size_t total, const Step& step) = 0;
  // A faulty SM or CPU thread was recorded.
  virtual void bad_unit(const BadUnitNote& note) = 0;
  // A worker's JSON line, after its findings; `ev` is its "ev".
  virtual void worker_line(const std::string& ev, const std::string& line) = 0;
  // A worker attempt ended in a crash; `target` is the SM it names, -1 when none.
  virtual void crashed(int target) = 0;
};
