// One worker of the core-map step ("fault", or the "sms" scan before it): started, read to its end
// and reaped.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct FaultRun {
  int64_t pid = -1;         // the worker's process id (the driver names it in its Xid lines)
  std::string start_error;  // the worker could not be started
  std::string setup_error;  // the worker's {"ev":"error"}: the driver or the card could not be used
  std::string fault_msg;    // the driver's error text of the fault (its result or crash line)
  std::string sms_line;     // the worker's {"ev":"sms"} line, when it wrote one
  double started = 0;       // wall-clock Unix seconds just before the worker was started
  bool hung = false;        // silent for longer than the hang limit, killed
  bool stopped = false;     // `stopping` was set, killed
};

// Runs `exe` with `args`, reading its lines until it ends; a silence of `hang_s` or `stopping`
// kills it.
FaultRun run_fault_worker(const std::string& exe, const std::vector<std::string>& args, double hang_s,
                          const std::atomic<bool>& stopping);
