// Watches each sample for heat, low memory and full file systems and raises alerts.
// On this system the guard only alerts: it never holds, slows or stops processes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "agent/alerts/alert_store.h"
#include "agent/alerts/disk_health_alerts.h"
#include "agent/config/guard_config.h"
#include "agent/sample/readings.h"

// Shows a desktop notification (title, text, critical) and returns at once.
using NotifyFn = std::function<void(const std::string&, const std::string&, bool)>;

class Guard {
 public:
  // `notify` may be empty (no notifications). Tests pass a fake clock.
  Guard(const GuardConfig& current, const GuardConfig& base, Alerts& alerts, const std::string& state_dir,
        const std::string& display_name, NotifyFn notify, WallClock clock = system_wall_seconds);

  void init();  // nothing to restore: no process is ever held here
  void step(const Readings& r);
  double pause_cpu();
  double stop_cpu();
  void resume_all(const std::string& reason);
  // Empty on success, else the message naming the first refused key.
  std::string set_limits(std::string_view query);
  void reset_limits();
  std::string status_json();
  struct State {
    bool enabled = false;
    bool tripped = false;
  };
  // Whether the guard watches at all, and whether its heat alert is raised now.
  State state();
  // The current settings, copied under the lock (the peers thread reads `notify` from it).
  GuardConfig settings();
  bool notify_on();

  static constexpr double kRamLowSeconds = 20;

 private:
  void save_limits();  // lock held
  double pause_cpu_locked() const;
  double stop_cpu_locked() const;
  void heat_step(const Readings& r, double now);
  void ram_step(const Readings& r, double now);
  void disk_step(const Readings& r);
  void health_step(const Readings& r);
  void raise_notification(const std::string& title, const std::string& text, bool critical);

  GuardConfig cfg_;
  GuardConfig base_;
  std::string limits_path_;
  Alerts& alerts_;
  std::string paused_path_;  // reserved for held processes; unused here
  std::string name_;
  std::mutex mu_;
  std::map<std::string, double> hot_since_;
  bool tripped_ = false;
  double cool_since_ = 0;
  int64_t hot_alert_id_ = 0;
  std::string reason_;
  double ram_low_since_ = 0;
  std::string cpu_model_;
  double auto_cpu_limit_ = 95.0;
  NotifyFn notify_;
  WallClock clock_;
  DiskHealthAlerts health_alerts_;  // drive health; its counters file is disk_health.txt in the state folder
};
