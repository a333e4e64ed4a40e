// The guard's settings: one record, one parser and one formatter shared by kovra.conf,
// limits.conf and the page's limits request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GuardConfig {
  bool guard = true;
  double pause_cpu_temp = 0;  // 0 = auto (the processor's own critical temperature)
  double pause_gpu_temp = 88;
  double pause_disk_temp = 80;
  bool pause_cpu_on = true;
  bool pause_gpu_on = true;
  bool pause_disk_on = true;
  std::string throttle = "auto";
  double throttle_temp = 0;
  double throttle_release = 0;
  int32_t pause_after_s = 30;
  int32_t resume_after_s = 60;
  double resume_margin = 8;
  bool stop = true;
  std::string stop_action = "slow";
  double stop_cpu_temp = 0;
  double stop_gpu_temp = 91;
  double stop_disk_temp = 83;
  bool stop_cpu_on = true;
  bool stop_gpu_on = true;
  bool stop_disk_on = true;
  int32_t stop_after_s = 10;
  int32_t slow_pct = 50;
  std::vector<std::string> pause_slices{"research.slice"};
  bool pause_heavy = true;
  double heavy_cpu = 100;
  std::vector<std::string> protect;
  double ram_alert_pct = 5;
  double disk_full_pct = 97;
  bool notify = true;
  int32_t alert_keep_days = 4;
};

// The keys the page may change, in the order of limits.conf lines and of the status objects.
inline constexpr const char* kEditableKeys[] = {
    "guard",          "throttle",       "throttle_temp",  "throttle_release", "pause_cpu_on",
    "pause_cpu_temp", "pause_gpu_on",   "pause_gpu_temp", "pause_disk_on",    "pause_disk_temp",
    "pause_after_s",  "resume_after_s", "stop",           "stop_action",      "stop_cpu_on",
    "stop_cpu_temp",  "stop_gpu_on",    "stop_gpu_temp",  "stop_disk_on",     "stop_disk_temp",
    "stop_after_s",   "slow_pct",       "ram_alert_pct",  "disk_full_pct",    "notify"};
bool is_editable_key(std::string_view key);

// Sets one field from text. False (target unchanged) for an unknown key or a refused value.
bool apply_guard_key(GuardConfig& cfg, std::string_view key, std::string_view value);
// The field as text ("on"/"off", "auto", "%g"); empty for a key outside kEditableKeys.
std::string guard_key_value(const GuardConfig& cfg, std::string_view key);


// limits.conf: the overrides of the editable keys that differ from `base`, after a comment line.
std::string limits_text(const GuardConfig& current, const GuardConfig& base);
// Applies every key line of limits.conf text; refused lines are skipped silently.
void apply_limits_text(GuardConfig& cfg, std::string_view text);
// Reads the file at `path` (a missing file changes nothing).
void load_limits_file(GuardConfig& cfg, const std::string& path);
// Writes limits.conf through ".tmp" and rename; empty on success, else the reason.
std::string save_limits_file(const std::string& path, const GuardConfig& current, const GuardConfig& base);
