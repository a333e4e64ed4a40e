/*
 * Remembers which processes and time spans belong to the map step, and decides from them whether a
 * kernel log line is the tester's own doing. Lines are judged against everything recorded so far,
 * as nothing is ever removed.
 */
#include "tester/coremap/own_faults.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "tester/coremap/core_map_build.h"

void OwnFaults::add_pid(int64_t pid) {
  std::lock_guard<std::mutex> lk(mutex_);
  pids_.insert(pid);
}

void OwnFaults::open_window(double from) {
  std::lock_guard<std::mutex> lk(mutex_);
  windows_.emplace_back(from, std::numeric_limits<double>::infinity());
}

void OwnFaults::close_window(double to) {
  std::lock_guard<std::mutex> lk(mutex_);
  // Ends the window opened last; without one the call does nothing.
  if (!windows_.empty()) windows_.back().second = to;
}

bool OwnFaults::owns(std::string_view line) const {
  const int64_t pid = xid_pid(line);
  const double t = std::strtod(std::string(line.substr(0, line.find(' '))).c_str(), nullptr);
  std::lock_guard<std::mutex> lk(mutex_);
  // A named pid settles the matter alone: another process's line stamped inside a window is still
  // not owned.
  if (pid >= 0) return pids_.count(pid) != 0;
  for (const auto& [from, to] : windows_)
    if (t >= from && t <= to) return true;
  return false;
}
