// The faults the core-map step provoked itself. Their driver lines tell where an SM sits and are
// never incidents of the card, whenever they are read: during the map, at the run's end or later.
//
// Concurrency: the run thread adds, every kernel-log reader asks; `mutex_` guards `pids_` and
// `windows_`, and no other lock is taken while it is held.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

class OwnFaults {
 public:
  void add_pid(int64_t pid);
  // A map step started (Unix seconds); until `close_window` every line without a pid stamped
  // since then is taken as the map's.
  void open_window(double from);
  void close_window(double to);
  // The line names one of the map's workers by "pid=", or names no pid and was stamped while a
  // map step ran (older drivers print none: nothing better tells whose fault it was).
  bool owns(std::string_view line) const;

 private:
  mutable std::mutex mutex_;
  std::set<int64_t> pids_;
  std::vector<std::pair<double, double>> windows_;  // [from, to]; `to` is +inf while the step runs
};
