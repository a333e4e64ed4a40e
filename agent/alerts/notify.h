// Desktop notifications through the notify-send command.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The notify-send arguments for one notification. Title and text travel only as separate
// arguments (never through a shell) and are made safe first (notify_text.h): daemons render
// markup. `critical` asks for the critical urgency.
std::vector<std::string> notify_send_argv(const std::string& title, const std::string& text, bool critical);

// Starts notify-send and returns at once; the process is not waited for and a missing command
// is ignored.
void notify_desktop(const std::string& title, const std::string& text, bool critical);

struct Notice {
  std::string title;
  std::string text;
  bool critical = false;
};

// Shows one notice and returns once it is shown (or given up, or `stopping` became true).
using ShowNotice = std::function<void(const Notice&, const std::atomic<bool>& stopping)>;

// Runs notify-send for one notice and waits for it, at most a few seconds (then kills it).
void show_with_notify_send(const Notice& n, const std::atomic<bool>& stopping);

// The agent's one way to the desktop: at most one notification helper runs at a time. Notices
// wait in a short queue; those that do not fit are counted and shown afterwards as one summary,
// so a flood of alerts never becomes a flood of processes.
// Lock: mu_ guards queue_, dropped_ and dropped_critical_; stopping_ is atomic.
class Notifier {
 public:
  explicit Notifier(ShowNotice show = show_with_notify_send);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues a notice and returns at once.
  void post(const std::string& title, const std::string& text, bool critical);
  // Drops whatever still waits and ends the worker; a helper still running is killed.
  void stop();

  static constexpr size_t kQueued = 8;

 private:
  void loop();
  ShowNotice show_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Notice> queue_;
  int dropped_ = 0;
  bool dropped_critical_ = false;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

// The summary for notices that did not fit in the queue.
Notice summary_notice(int count, bool critical);
