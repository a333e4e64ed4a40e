/*
 * Checks each sample against the configured limits and raises or resolves alerts for heat, low
 * memory, full file systems and drive health. step is the entry point and holds the mutex through
 * all four checks; the private helpers rely on that and must not call the public methods, which
 * would lock it again and deadlock. The heat and memory checks keep timers between samples, while
 * the file system check relies only on which alerts are open in the store. The settings methods
 * replace the working limits under the same mutex, with the base settings kept unchanged for
 * resets and for the status report.
 */
#include "agent/alerts/guard.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "common/alert_levels.h"
#include "common/http_text.h"
#include "common/json_writer.h"
#include "common/text.h"

namespace {

struct Watched {
  const char* key;
  const char* label;
};
// The order must match the three arrays in heat_step, which are read with the same index.
const Watched kWatched[] = {{"cpu", "Procesorul"}, {"gpu", "Placa video"}, {"disk", "Discul"}};

}  // namespace

// The alert store is held by reference and must outlive the guard. With an empty state folder the
// drive counters get an empty path and live in memory only.
Guard::Guard(const GuardConfig& current, const GuardConfig& base, Alerts& alerts, const std::string& state_dir,
             const std::string& display_name, NotifyFn notify, WallClock clock)
    : cfg_(current),
      base_(base),
      limits_path_(state_dir + "/limits.conf"),
      alerts_(alerts),
      paused_path_(state_dir + "/paused.txt"),
      name_(display_name),
      notify_(std::move(notify)),
      clock_(std::move(clock)),
      health_alerts_(state_dir.empty() ? std::string() : state_dir + "/disk_health.txt") {}

void Guard::init() { std::lock_guard<std::mutex> lock(mu_); }

// A setting of 0 or less means automatic: the pause limit is then the CPU's own critical
// temperature, 95 until a sample reports one.
double Guard::pause_cpu_locked() const { return cfg_.pause_cpu_temp > 0 ? cfg_.pause_cpu_temp : auto_cpu_limit_; }
// Two degrees above the automatic pause limit, so 97 by default. The heat check does not use it.
double Guard::stop_cpu_locked() const { return cfg_.stop_cpu_temp > 0 ? cfg_.stop_cpu_temp : auto_cpu_limit_ + 2; }

double Guard::pause_cpu() {
  std::lock_guard<std::mutex> lock(mu_);
  return pause_cpu_locked();
}

double Guard::stop_cpu() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_cpu_locked();
}

// Reached with the mutex held, so the callback must not call back into this guard.
void Guard::raise_notification(const std::string& title, const std::string& text, bool critical) {
  if (cfg_.notify && notify_) notify_(title, text, critical);
}

void Guard::step(const Readings& r) {
  std::lock_guard<std::mutex> lock(mu_);
  // Updated before the enabled check, so the reported limits follow the CPU even while the guard
  // is off. A sample without a critical temperature keeps the last one.
  if (r.cpu_crit > 0) auto_cpu_limit_ = r.cpu_crit;
  if (!cfg_.guard) return;
  double now = clock_();
  heat_step(r, now);
  ram_step(r, now);
  disk_step(r);
  health_step(r);
}

// A sensor must stay at or over its limit for pause_after_s before it counts as hot. With 60 s,
// one first over at t=1000 raises the alert at the first sample from t=1060 on.
void Guard::heat_step(const Readings& r, double now) {
  const double readings[] = {r.cpu_temp, r.gpu_temp, r.disk_temp};
  const double limits[] = {pause_cpu_locked(), cfg_.pause_gpu_temp, cfg_.pause_disk_temp};
  const bool switches[] = {cfg_.pause_cpu_on, cfg_.pause_gpu_on, cfg_.pause_disk_on};
  bool any_hot = false;
  for (size_t i = 0; i < 3; ++i) {
    const char* key = kWatched[i].key;
    bool over = switches[i] && !std::isnan(readings[i]) && readings[i] >= limits[i];
    if (!over) {
      // One sample under the limit, a missing reading (NaN) or a switch turned off restarts the
      // wait from zero.
      hot_since_.erase(key);
      continue;
    }
    auto it = hot_since_.find(key);
    if (it == hot_since_.end()) it = hot_since_.emplace(key, now).first;
    if (now - it->second < cfg_.pause_after_s) continue;
    any_hot = true;
    if (tripped_) continue;  // one alert covers the whole episode
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s e la %.0f°C de %d s (limita %.0f°C). Închide programele grele sau verifică răcirea.",
                  kWatched[i].label, readings[i], static_cast<int>(cfg_.pause_after_s), limits[i]);
    // Kept after the alert is raised, because status_json shows it while the guard is tripped.
    reason_ = buf;
    hot_alert_id_ = alerts_.add(alert_level::kCrit, std::string("hot:") + key, reason_, "");
    raise_notification("⚠ " + name_ + ": prea cald", reason_, true);
    tripped_ = true;
    // Zero means cooling has not begun; this clears the start time left by the previous episode.
    cool_since_ = 0;
  }
  if (!tripped_ || any_hot) return;
  if (cool_since_ == 0) cool_since_ = now;
  if (now - cool_since_ >= cfg_.resume_after_s) {
    // Resolved by the stored id, since the alert's kind depends on which sensor tripped first.
    alerts_.resolve(hot_alert_id_, "S-a răcit.");
    tripped_ = false;
    hot_alert_id_ = 0;
  }
}

void Guard::ram_step(const Readings& r, double now) {
  // The total is tested first to avoid dividing by zero. With 16000 total and 640 available the
  // share is 4 %, low under a limit of 5.
  bool low = r.mem_total > 0 &&
             static_cast<double>(r.mem_avail) * 100.0 / static_cast<double>(r.mem_total) < cfg_.ram_alert_pct;
  if (low) {
    if (ram_low_since_ == 0) ram_low_since_ = now;
    // Low memory must last more than kRamLowSeconds. An alert still open, even an acknowledged
    // one, blocks a second.
    if (now - ram_low_since_ > kRamLowSeconds && alerts_.open_id("ram") == 0) {
      alerts_.add(alert_level::kCrit, "ram", "RAM aproape terminat: programele pot începe să se blocheze.", "");
      raise_notification("⚠ " + name_ + ": RAM aproape plin", "Închide din programe.", true);
    }
    return;
  }
  ram_low_since_ = 0;
  // Looked up in the store, not in a member, so an alert loaded from an earlier run is resolved
  // too.
  if (int64_t id = alerts_.open_id("ram")) alerts_.resolve(id, "RAM-ul s-a eliberat.");
}

// The mount point is part of the kind, so each file system has its own alert. One absent from the
// sample keeps its alert as it is.
void Guard::disk_step(const Readings& r) {
  for (const DiskUse& d : r.disks) {
    std::string kind = "disk_full:" + d.mount;
    if (d.used_pct >= cfg_.disk_full_pct) {
      if (alerts_.open_id(kind) != 0) continue;
      char pct[64];
      std::snprintf(pct, sizeof pct, " e plin %.0f%%.", d.used_pct);
      alerts_.add(alert_level::kWarn, kind, d.mount + pct, "");
    } else if (d.used_pct < cfg_.disk_full_pct) {
      if (int64_t id = alerts_.open_id(kind)) alerts_.resolve(id, d.mount + " are din nou loc.");
    }
  }
}

void Guard::health_step(const Readings& r) {
  if (r.disk_health.empty()) return;
  // The wrapper adds the machine's name and applies the notify setting, neither of which the drive
  // watch knows about.
  health_alerts_.step(r.disk_health, alerts_, [this](const std::string& title, const std::string& text, bool critical) {
    raise_notification("⚠ " + name_ + ": " + title, text, critical);
  });
}

void Guard::resume_all(const std::string&) {
  // Nothing is ever held on this system, so there is nothing to let go.
  std::lock_guard<std::mutex> lock(mu_);
}

void Guard::save_limits() { save_limits_file(limits_path_, cfg_, base_); }

// All or nothing: keys are applied to a copy that replaces the settings only once every piece is
// accepted, so one bad value after three good ones changes nothing.
std::string Guard::set_limits(std::string_view query) {
  std::lock_guard<std::mutex> lock(mu_);
  GuardConfig work = cfg_;
  for (const QueryPiece& p : split_query(query)) {
    // A piece without a value is skipped, not refused.
    if (!p.has_value) continue;
    std::string key = url_decode(p.key, true);
    std::string value = trim(url_decode(p.value, true));
    if (!is_editable_key(key)) return "cheie necunoscută: " + key;
    if (!apply_guard_key(work, key, value)) return "valoare greșită pentru " + key + ": " + value;
  }
  cfg_ = work;
  save_limits();
  alerts_.add(alert_level::kInfo, "limits", "Limitele au fost schimbate din aplicație.", "");
  return "";
}

// The saved file is deleted, not rewritten. It may not exist, so the result of unlink is ignored.
void Guard::reset_limits() {
  std::lock_guard<std::mutex> lock(mu_);
  cfg_ = base_;
  ::unlink(limits_path_.c_str());
  alerts_.add(alert_level::kInfo, "limits", "Limitele au revenit la valorile din kovra.conf.", "");
}

GuardConfig Guard::settings() {
  std::lock_guard<std::mutex> lock(mu_);
  return cfg_;
}

bool Guard::notify_on() {
  std::lock_guard<std::mutex> lock(mu_);
  return cfg_.notify;
}

// The working and base settings are written with the same keys, so a reader can compare them one
// by one.
static void write_keys(JsonWriter& w, const GuardConfig& c) {
  w.begin_object();
  for (const char* k : kEditableKeys) w.kv(k, guard_key_value(c, k));
  w.end();
}

Guard::State Guard::state() {
  std::lock_guard<std::mutex> lock(mu_);
  return {cfg_.guard, tripped_};
}

// Built under one lock, so limits and heat state belong to the same moment. The reason is blanked
// when not tripped because reason_ still holds the last episode's text.
std::string Guard::status_json() {
  std::lock_guard<std::mutex> lock(mu_);
  JsonWriter w;
  w.begin_object()
      .kv("enabled", cfg_.guard)
      .kv("alerts_only", true)
      .kv("os", "linux")
      .kv("cpu_temp", pause_cpu_locked())
      .kv("gpu_temp", cfg_.pause_gpu_temp)
      .kv("disk_temp", cfg_.pause_disk_temp)
      .kv("after_s", cfg_.pause_after_s)
      .kv("resume_s", cfg_.resume_after_s)
      .kv("cool", cfg_.resume_margin)
      .kv("tripped", tripped_)
      .kv("reason", tripped_ ? reason_ : std::string());
  w.key("slices").begin_array().end();
  // This object stays open over the next two statements and is closed by the end() after
  // cpu_model.
  w.key("throttle").begin_object().kv("mode", "off").kv("writable", false).kv("level", 0).kv("levels", 5);
  w.key("cap_mhz").raw("null").key("max_mhz").raw("null").key("temp").raw("null").key("release").raw("null");
  w.kv("pause", pause_cpu_locked()).kv("crit", auto_cpu_limit_).kv("cpu_model", cpu_model_).end();
  w.key("pause_on")
      .begin_object()
      .kv("cpu", cfg_.pause_cpu_on)
      .kv("gpu", cfg_.pause_gpu_on)
      .kv("disk", cfg_.pause_disk_on)
      .end();
  // The switches are fixed to false because nothing is stopped here, while the temperatures still
  // show the settings.
  w.key("stop")
      .begin_object()
      .kv("on", false)
      .kv("action", cfg_.stop_action)
      .kv("cpu", stop_cpu_locked())
      .kv("gpu", cfg_.stop_gpu_temp)
      .kv("disk", cfg_.stop_disk_temp)
      .kv("cpu_on", false)
      .kv("gpu_on", false)
      .kv("disk_on", false)
      .kv("after_s", cfg_.stop_after_s)
      .kv("slow_pct", cfg_.slow_pct)
      .end();
  w.key("slowed").begin_array().end();
  w.key("cfg");
  write_keys(w, cfg_);
  w.key("base");
  write_keys(w, base_);
  w.kv("ram_pct", cfg_.ram_alert_pct).kv("disk_full_pct", cfg_.disk_full_pct).kv("notify", cfg_.notify);
  w.key("paused").begin_array().end();
  w.end();
  return w.out;
}
