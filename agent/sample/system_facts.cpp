/*
 * Polls systemd and the pending-reboot state on a background thread and gives readers a copy of
 * the last finished snapshot. The slow queries run without the lock, which is taken only to swap
 * in the result.
 */
#include "agent/sample/system_facts.h"

#include <chrono>

SystemFacts::SystemFacts(const hw::Env& env) : env_(env) { env_.cache = nullptr; }

SystemFacts::~SystemFacts() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SystemFacts::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void SystemFacts::refresh() {
  SystemFactsSnapshot s;
  s.reboot_required = hw::reboot_required(env_);
  bool keep_units = false;
  if (hw::systemd_running(env_) && env_.failed_units_query) {
    std::string out;
    if (env_.failed_units_query(out)) s.failed_units = hw::parse_failed_units(out);
    else keep_units = true;  // no answer in time: the last known list stands
  }
  std::lock_guard<std::mutex> g(mu_);
  // Reads `latest_`, so it has to wait until the lock is held.
  if (keep_units) s.failed_units = latest_.failed_units;
  latest_ = std::move(s);
}

SystemFactsSnapshot SystemFacts::latest() const {
  std::lock_guard<std::mutex> g(mu_);
  return latest_;
}

void SystemFacts::loop() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    // refresh() locks `mu_` itself, so holding it here would deadlock.
    lk.unlock();
    refresh();
    lk.lock();
    wake_.wait_for(lk, std::chrono::seconds(60), [this] { return stop_; });
  }
}
