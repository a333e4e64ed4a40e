/*
 * Shows desktop notices by running notify-send, one at a time on a worker thread. post only queues
 * or counts under the lock; loop takes one notice out and shows it with the lock released, so
 * callers do not wait for a slow helper. Once the queue is empty, the notices that found no room
 * appear as one summary. stop sets stopping_, which both wakes the worker and makes a running
 * show_with_notify_send kill its helper, and then joins the thread.
 */
#include "agent/alerts/notify.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "agent/alerts/notify_text.h"
#include "common/spawn.h"

namespace {

constexpr size_t kTitleBytes = 200;
constexpr size_t kTextBytes = 1000;
constexpr int kHelperLimitMs = 5000;  // a notify-send stuck on the session bus is given up
constexpr int kHelperPollMs = 10;

// True once `pid` has ended. SIGCHLD is ignored in the agent, so an ended helper is reaped by
// the kernel and waitpid answers ECHILD; elsewhere this reaps it.
bool helper_gone(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

std::vector<std::string> notify_send_argv(const std::string& title, const std::string& text, bool critical) {
  // "--" ends the options, so a title that starts with "-" is still shown as a title.
  return {"notify-send", "-u", critical ? "critical" : "normal", "-a", "Kovra Monitor", "--",
          notify_safe_text(title, false, kTitleBytes), notify_safe_text(text, true, kTextBytes)};
}

void notify_desktop(const std::string& title, const std::string& text, bool critical) {
  spawn_detached(notify_send_argv(title, text, critical), true, false);
}

void show_with_notify_send(const Notice& n, const std::atomic<bool>& stopping) {
  pid_t pid = 0;
  // A helper that cannot be started loses this notice; there is no retry.
  if (!spawn_process(notify_send_argv(n.title, n.text, n.critical), true, false, pid)) return;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperLimitMs);
  while (!helper_gone(pid)) {
    if (stopping || std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      // Waits up to 20 x 10 ms = 200 ms for the killed helper to go, so that it does not overlap
      // the next one.
      for (int i = 0; i < 20 && !helper_gone(pid); ++i) ::usleep(kHelperPollMs * 1000);
      return;
    }
    ::usleep(kHelperPollMs * 1000);
  }
}

Notice summary_notice(int count, bool critical) {
  return {"Kovra Monitor",
          "Alte " + std::to_string(count) + " notificări au fost strânse aici.\nDetalii: Kovra Monitor → Alerte",
          critical};
}

// The thread starts inside this initializer and uses the other members at once, so worker_ must
// stay the last member declared.
Notifier::Notifier(ShowNotice show) : show_(std::move(show)), worker_([this] { loop(); }) {}

Notifier::~Notifier() { stop(); }

void Notifier::post(const std::string& title, const std::string& text, bool critical) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;
    if (queue_.size() < kQueued) {
      queue_.push_back({title, text, critical});
    } else {
      // With 8 notices waiting, a ninth is only counted. One critical notice among those dropped
      // makes the whole summary critical.
      ++dropped_;
      dropped_critical_ = dropped_critical_ || critical;
    }
  }
  cv_.notify_one();
}

void Notifier::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep.
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  // A second call, such as the destructor's after an explicit stop, finds nothing to join.
  if (worker_.joinable()) worker_.join();
}

void Notifier::loop() {
  for (;;) {
    Notice n;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty() || dropped_ > 0; });
      if (stopping_) return;
      if (!queue_.empty()) {
        n = std::move(queue_.front());
        queue_.pop_front();
      } else {
        // Reached only with an empty queue; resetting both values under the same lock means later
        // drops count towards a new summary.
        n = summary_notice(dropped_, dropped_critical_);
        dropped_ = 0;
        dropped_critical_ = false;
      }
    }
    show_(n, stopping_);
  }
}
