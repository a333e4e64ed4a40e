// The Runner's documents: copies of the run record's state taken under the state lock.
#include "tester/run/runner.h"

std::string Runner::run_id() const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return rec_.run_id;
}

std::string Runner::last_summary() const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return rec_.last_summary;
}

uint32_t Runner::steps_not_run() const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return rec_.steps_not_run;
}

// running_ is read under the state lock, and finish_run clears it under the same lock that sets
// the done status, so a finished run is not shown as still running.
std::string Runner::state_json(uint64_t since) const {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return state_document(rec_, running_.load(), stop_temp_.load(), since);
}

std::string Runner::info_json(bool refresh) {
  // While a run is active a refresh request is ignored and the information already held is
  // returned.
  if (refresh && !running_.load()) device_.refresh();
  return device_.info_json();
}

std::vector<GpuDesc> Runner::cards() const {
  std::vector<GpuDesc> gpus;
  std::string error;
  std::vector<DiskTarget> disks;
  device_.start_facts(gpus, error, disks);
  return gpus;
}

std::string Runner::live_json() const { return device_.live_json(); }
