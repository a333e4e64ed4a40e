// The one thread that sends alerts out. Producers only queue (post returns at once), so a slow,
// failing or hostile receiver never delays sampling, the guard or the HTTP server.
//
// Queue: at most `queue_max` alerts wait. Coalescing: an alert resolved while its raise still
// waits untried everywhere is sent once, as resolved; alerts that find the queue full are
// counted instead and go out afterwards as one summary alert (the highest level among them).
// Retries: a failed channel is retried with a backoff that doubles per failure (first_backoff_s
// up to max_backoff_s), for at most retry_window_s per alert; then the failure is recorded (the
// failure hook, a counter) and the channel's next alert is still tried. A channel in backoff
// holds back only its own deliveries.
//
// Threadsafety: mu_ guards queue_, channel_state_, overflow_*, totals_ and stopping_; the
// delivery itself runs without the lock. stop_flag_ is atomic (read by deliveries in progress).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/alerts/alert_out.h"
#include "agent/alerts/channels.h"

struct SenderOptions {
  size_t queue_max = 32;
  double first_backoff_s = 2;
  double max_backoff_s = 60;
  double retry_window_s = 300;
};

using DeliverFn = std::function<Delivery(const Channel&, const AlertOut&, const std::atomic<bool>& stop)>;
// Called (without the sender's lock) when a channel gave up on an alert (`failing` true, with the
// reason) and when it delivers again after that (`failing` false).
using ChannelEventFn = std::function<void(const Channel&, bool failing, const AlertOut&, const std::string& reason)>;

struct ChannelFigures {
  std::string label;
  std::string kind;
  std::string shown;
  uint64_t sent = 0;
  uint64_t failed = 0;  // alerts given up after every retry
  bool failing = false;  // its last alert was given up
  std::string last_error;
};

struct SenderFigures {
  std::vector<ChannelFigures> channels;
  size_t queued = 0;
  uint64_t coalesced = 0;  // alerts that found the queue full and went into a summary
  uint64_t merged = 0;     // raises replaced by their resolution before they were sent
};

class AlertSender {
 public:
  AlertSender(std::vector<Channel> channels, DeliverFn deliver, SenderOptions opt = {}, ChannelEventFn on_event = nullptr);
  ~AlertSender();
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

  // Queues an alert for every channel and returns at once.
  void post(const AlertOut& a);
  // Ends the thread; a delivery in progress is abandoned, waiting alerts are dropped.
  void stop();
  SenderFigures figures();
  const std::vector<Channel>& channels() const { return channels_; }
  // One attempt per channel, all at once, on the calling thread (for the test button): the
  // answers in channel order.
  std::vector<Delivery> send_now(const AlertOut& a);

 private:
  using Clock = std::chrono::steady_clock;
  struct Try {
    size_t channel;
    int attempts = 0;
    Clock::time_point next;
    Clock::time_point give_up;
    bool in_flight = false;
  };
  struct Pending {
    AlertOut alert;
    std::vector<Try> tries;
  };
  struct ChannelState {
    Clock::time_point retry_at{};  // nothing is tried on this channel before it
    double backoff_s = 0;
    ChannelFigures fig;
  };

  void loop();
  void queue_locked(const AlertOut& a, Clock::time_point now);
  bool pick_locked(Clock::time_point now, size_t& p, size_t& t, Clock::time_point& wake);
  void settle_locked(size_t p, size_t t, const Delivery& d, Clock::time_point now,
                     std::vector<std::function<void()>>& after);

  std::vector<Channel> channels_;
  DeliverFn deliver_;
  SenderOptions opt_;
  ChannelEventFn on_event_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
  std::vector<ChannelState> channel_state_;
  size_t overflow_count_ = 0;
  std::string overflow_level_;
  AlertOut overflow_sample_;  // host and agent for the summary
  uint64_t coalesced_ = 0;
  uint64_t merged_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_flag_{false};
  std::thread worker_;
};

// The summary that stands for alerts which found the queue full.
AlertOut summary_alert(size_t count, const std::string& level, const AlertOut& like, double now);
