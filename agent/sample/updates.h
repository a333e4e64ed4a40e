// Pending package updates on Debian-family systems: the packages a simulated `apt-get upgrade`
// would install, and how many of them come from a security suite. Asked on a thread of its own at
// most once an hour (apt takes seconds), never on the sampling path.
// Lock: `mu_` guards latest_ and stop_; only the thread (or refresh) runs apt-get.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/platform/hw.h"

struct UpdateCounts {
  int64_t updates = -1;      // -1: no package manager, or no answer yet
  int64_t sec_updates = -1;
};

// Counts the "Inst" lines of `apt-get -s upgrade` output; security ones name a suite that
// contains "security" ("Debian-Security:12/stable-security", "Ubuntu:24.04/noble-security").
UpdateCounts parse_apt_simulation(std::string_view text);

// The apt-get to run through the Env: its configured path, "-" for none, or /usr/bin/apt-get under
// the root; empty when there is none.
std::string find_apt_get(const hw::Env& env);

// Runs the simulated upgrade; -1 counts when there is no apt-get or it fails, times out or is cancelled.
UpdateCounts query_updates(const hw::Env& env, const std::atomic<bool>* cancel = nullptr);

class PendingUpdates {
 public:
  // `env` is copied without the probe cache; `every_s` is the time between two queries. The first waits
  // `first_after_s`: apt spends seconds of processor time, which an agent just starting (or one
  // started for a moment) should not pay; kovrad --once asks at once through refresh.
  explicit PendingUpdates(const hw::Env& env, double every_s = 3600, double first_after_s = 120);
  ~PendingUpdates();
  PendingUpdates(const PendingUpdates&) = delete;
  PendingUpdates& operator=(const PendingUpdates&) = delete;

  void start();
  // One query on the caller's thread (kovrad --once, tests).
  void refresh();
  UpdateCounts latest() const;

 private:
  void loop();
  hw::Env env_;
  double every_s_;
  double first_after_s_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // stop_ for a running apt-get, read without the lock
  UpdateCounts latest_;
  std::thread thread_;
};
