// Running a helper program (smartctl, systemctl, apt-get) with a time-out, off the sampling path.
#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace hw {

// What running a program gave: whether it started, whether it was stopped at the time-out, its exit
// code (-1 when unknown, 128 + signal when a signal ended it) and its standard output (at most 1 MiB).
struct RunResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string out;
};

// Runs argv[0] (an executable path) with argv as an argument vector, never through a shell; standard
// input and error go to /dev/null. A program still running after timeout_ms, or when `cancel` becomes
// true (the agent is stopping), is killed and reaped.
RunResult run_program(const std::vector<std::string>& argv, int timeout_ms, const std::atomic<bool>* cancel = nullptr);

// The first executable called `name` in PATH, then in `extra_dirs` (":"-separated); empty when none.
std::string find_program(const std::string& name, const std::string& extra_dirs);

}  // namespace hw
