// Facts asked of the system's services (systemd's failed units, a pending reboot) at most once a
// minute on a thread of their own, so a slow or hung systemctl never delays a sample.
// Lock: `mu_` guards `latest_` and `stop_`; the thread is the only caller of the query.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/platform/hw.h"

struct SystemFactsSnapshot {
  bool reboot_required = false;
  std::vector<std::string> failed_units;  // empty without systemd
};

class SystemFacts {
 public:
  // `env` is copied without the probe cache (another thread reads through it).
  explicit SystemFacts(const hw::Env& env);
  ~SystemFacts();
  SystemFacts(const SystemFacts&) = delete;
  SystemFacts& operator=(const SystemFacts&) = delete;

  // Starts the thread: one refresh now, then one a minute.
  void start();
  // One refresh on the caller's thread (kovrad --once, tests).
  void refresh();
  SystemFactsSnapshot latest() const;

 private:
  void loop();
  hw::Env env_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  SystemFactsSnapshot latest_;
  std::thread thread_;
};
