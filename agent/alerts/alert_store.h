// The agent's persistent alert list: added and resolved by producers, acknowledged by the user,
// rewritten whole to alerts.jsonl after every change.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct Alert {
  int64_t id = 0;  // unique, increasing: creation milliseconds, or previous id + 1
  double t = 0;    // creation, epoch seconds
  std::string lvl;  // an alert_level name: "info", "warn", "crit"
  std::string kind;
  std::string text;
  std::string paused;
  bool acked = false;
  double ack_t = 0;
  double resolved_t = 0;  // 0 while open
  std::string resolved_text;
};

// Epoch seconds with fraction.
using WallClock = std::function<double()>;
double system_wall_seconds();

class Alerts {
 public:
  // Tests pass a fake clock; the agent uses the system clock.
  explicit Alerts(WallClock clock = system_wall_seconds) : clock_(std::move(clock)) {}

  // Loads the file (a missing file gives an empty store), prunes and saves.
  void init(const std::string& path, int32_t keep_days);
  int64_t add(const std::string& lvl, const std::string& kind, const std::string& text,
              const std::string& paused);
  // The newest alert of that kind that is still open (acknowledged or not); 0 when none.
  int64_t open_id(const std::string& kind);
  void resolve(int64_t id, const std::string& text);
  // "all" or a leading decimal id. True when anything changed.
  bool ack(std::string_view arg);
  int64_t unacked();
  // JSON array, newest first.
  std::string json();
  // One line per unacknowledged alert, oldest first: id TAB level TAB text.
  std::string unacked_txt();
  // Copy of the list, oldest first.
  std::vector<Alert> list();
  // Told about every alert added and every alert resolved, after the store's lock is released
  // (so it may take locks of its own). Set before other threads use the store.
  using Listener = std::function<void(const Alert&)>;
  void set_listener(Listener l);

  static constexpr size_t kMaxAlerts = 500;

 private:
  void prune();
  void save();

  std::mutex mu_;
  std::vector<Alert> list_;
  std::string path_;
  int32_t keep_days_ = 4;
  int64_t last_id_ = 0;
  WallClock clock_;
  Listener listener_;
};

// The largest id an alert may carry: ids are creation milliseconds (this bound lies some
// 285 000 years ahead) and pages read them as numbers, exact only up to 2^53 - 1. A stored
// line beyond it was not written by this store; loading it would make every later id wrap.
inline constexpr int64_t kMaxAlertId = 9007199254740991;

// One alert as its alerts.jsonl line (without the line feed), and back.
std::string alert_line(const Alert& a);
// False for a line without an "id", or with one outside 1..kMaxAlertId.
bool parse_alert_line(std::string_view line, Alert& out);
