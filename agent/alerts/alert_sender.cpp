/*
 * Queues alerts and delivers them from one worker thread, one channel attempt at a time. post adds
 * a Pending with one Try per channel; loop asks pick_locked for a try that is due, delivers it
 * without the lock, and settle_locked then removes it or sets its next time. Functions ending in
 * _locked need mu_ held. Only the worker removes single entries and post only appends, so the
 * worker's indexes survive the unlocked delivery unless stop clears the queue. channels_ keeps its
 * size after construction, so references to its elements stay valid without the lock.
 */
#include "agent/alerts/alert_sender.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "agent/config/alert_settings.h"

namespace {

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

const std::string& higher_level(const std::string& a, const std::string& b) {
  return static_cast<int>(level_of(b)) > static_cast<int>(level_of(a)) ? b : a;
}

}  // namespace

// like lends only its host and agent; its id, text and source are not carried over.
AlertOut summary_alert(size_t count, const std::string& level, const AlertOut& like, double now) {
  AlertOut a;
  a.id = 0;
  a.level = level;
  a.kind = "coalesced";
  a.text = "Alte " + std::to_string(count) +
           " alerte au venit cât coada de trimitere era plină; sunt strânse aici. Detalii: Kovra Monitor → Alerte";
  a.host = like.host;
  a.agent = like.agent;
  a.time = now;
  return a;
}

AlertSender::AlertSender(std::vector<Channel> channels, DeliverFn deliver, SenderOptions opt, ChannelEventFn on_event)
    : channels_(std::move(channels)), deliver_(std::move(deliver)), opt_(opt), on_event_(std::move(on_event)) {
  channel_state_.resize(channels_.size());
  for (size_t i = 0; i < channels_.size(); ++i) {
    channel_state_[i].fig.label = channels_[i].label;
    channel_state_[i].fig.kind = channel_kind_text(channels_[i].kind);
    channel_state_[i].fig.shown = channels_[i].shown;
  }
  // Started last, because the thread reads channels_ and channel_state_ at once. With no channels
  // there is no thread, and post returns early.
  if (!channels_.empty()) worker_ = std::thread([this] { loop(); });
}

AlertSender::~AlertSender() { stop(); }

// Can be called again, as the destructor does after an explicit stop: the second call finds
// nothing to join. stop_flag_ reaches the delivery under way, which the join waits for.
void AlertSender::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    stop_flag_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void AlertSender::post(const AlertOut& a) {
  if (channels_.empty()) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;
    queue_locked(a, Clock::now());
  }
  cv_.notify_one();
}

void AlertSender::queue_locked(const AlertOut& a, Clock::time_point now) {
  // This comes before the size test, so a resolution can still replace its raise when the queue is
  // full. The entry keeps its place and its retry window.
  if (a.resolved) {
    // Its raise has not been tried anywhere yet: one message, the resolution, says it all.
    for (Pending& p : queue_) {
      // Source is compared because a peer's ids are its own and may equal local ones. Id 0 is
      // shared by summaries and test alerts, so it identifies nothing.
      if (p.alert.resolved || p.alert.id != a.id || p.alert.source != a.source || p.alert.id == 0) continue;
      bool untried = true;
      for (const Try& t : p.tries) untried = untried && t.attempts == 0 && !t.in_flight;
      if (!untried) continue;
      p.alert = a;
      ++merged_;
      return;
    }
  }
  if (queue_.size() >= opt_.queue_max) {
    // The first alert of a batch sets the level afresh, so the last summary's level does not carry
    // over. If warn, crit and info find the queue full, one summary goes out with count 3 and
    // level crit.
    overflow_level_ = overflow_count_ == 0 ? a.level : higher_level(overflow_level_, a.level);
    overflow_sample_ = a;
    ++overflow_count_;
    ++coalesced_;
    return;
  }
  Pending p;
  p.alert = a;
  auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.retry_window_s));
  for (size_t i = 0; i < channels_.size(); ++i) p.tries.push_back({i, 0, now, now + window, false});
  queue_.push_back(std::move(p));
}

// Scans from the oldest alert and returns the first try that is due, as indexes p and t. If none
// is due, wake is lowered to the earliest due time, or left untouched when there is nothing to
// wait for.
bool AlertSender::pick_locked(Clock::time_point now, size_t& p, size_t& t, Clock::time_point& wake) {
  if (overflow_count_ > 0 && queue_.size() < opt_.queue_max) {
    AlertOut s = summary_alert(overflow_count_, overflow_level_, overflow_sample_, wall_now());
    overflow_count_ = 0;
    size_t saved = opt_.queue_max;
    opt_.queue_max = queue_.size() + 1;  // the summary always finds its place
    queue_locked(s, now);
    opt_.queue_max = saved;
  }
  for (size_t i = 0; i < queue_.size(); ++i) {
    for (size_t j = 0; j < queue_[i].tries.size(); ++j) {
      const Try& tr = queue_[i].tries[j];
      if (tr.in_flight) continue;
      // Both times must have passed: another alert's failure may have put the channel to rest
      // after this try was scheduled.
      Clock::time_point due = std::max(tr.next, channel_state_[tr.channel].retry_at);
      if (due <= now) {
        p = i;
        t = j;
        return true;
      }
      if (due < wake) wake = due;
    }
  }
  return false;
}

// Callbacks are collected in after, not called, because mu_ is held here and a callback that used
// this sender would deadlock.
void AlertSender::settle_locked(size_t p, size_t t, const Delivery& d, Clock::time_point now,
                                std::vector<std::function<void()>>& after) {
  Pending& pend = queue_[p];
  Try& tr = pend.tries[t];
  ChannelState& cs = channel_state_[tr.channel];
  const Channel& ch = channels_[tr.channel];
  tr.in_flight = false;
  bool give_up = false;
  if (d.ok) {
    ++cs.fig.sent;
    cs.backoff_s = 0;
    cs.retry_at = {};
    if (cs.fig.failing) {
      cs.fig.failing = false;
      // The alert is copied because its queue entry may be erased below, before the callback runs.
      if (on_event_) after.push_back([this, &ch, a = pend.alert] { on_event_(ch, false, a, ""); });
    }
  } else if (d.error == "expired") {
    give_up = true;  // its window closed while the channel was resting
  } else {
    ++tr.attempts;
    cs.fig.last_error = d.error;
    // With the defaults the pauses are 2, 4, 8, 16, 32 and then 60 s. A lone alert whose attempts
    // fail instantly is tried at 0, 2, 6, 14, 30, 62, 122, 182 and 242 s; the next would fall at
    // 302 s, past the 300 s window, so it is given up.
    cs.backoff_s = cs.backoff_s <= 0 ? opt_.first_backoff_s : std::min(cs.backoff_s * 2, opt_.max_backoff_s);
    cs.retry_at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cs.backoff_s));
    tr.next = cs.retry_at;
    give_up = tr.next >= tr.give_up;
  }
  if (give_up) {
    ++cs.fig.failed;
    std::string why = cs.fig.last_error;
    std::fprintf(stderr, "kovrad: %s (%s): alerta %lld nu a putut fi trimisă: %s\n", ch.label.c_str(), ch.shown.c_str(),
                 static_cast<long long>(pend.alert.id), why.c_str());
    // Only the change to failing is reported; later alerts given up in a row raise just the
    // counter.
    if (!cs.fig.failing) {
      cs.fig.failing = true;
      if (on_event_) after.push_back([this, &ch, a = pend.alert, why] { on_event_(ch, true, a, why); });
    }
  }
  // Erasing invalidates tr, so it comes after its last use. The alert leaves the queue once no
  // channel has a try left.
  if (d.ok || give_up) pend.tries.erase(pend.tries.begin() + static_cast<std::ptrdiff_t>(t));
  if (pend.tries.empty()) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(p));
}

void AlertSender::loop() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    size_t p = 0, t = 0;
    if (!pick_locked(now, p, t, wake)) {
      if (wake == Clock::time_point::max())
        cv_.wait(lk);
      else
        cv_.wait_until(lk, wake);
      continue;
    }
    Try& tr = queue_[p].tries[t];
    std::vector<std::function<void()>> after;
    // An alert not yet tried on this channel gets one attempt even after its window has closed.
    if (tr.attempts > 0 && now >= tr.give_up) {
      settle_locked(p, t, {false, "expired", 0}, now, after);
    } else {
      tr.in_flight = true;
      // A copy, since stop may clear the queue during the delivery. in_flight keeps a resolution
      // from replacing an alert that is already on its way.
      AlertOut alert = queue_[p].alert;
      const Channel& ch = channels_[tr.channel];
      lk.unlock();
      Delivery d = deliver_(ch, alert, stop_flag_);
      lk.lock();
      // Must come before settling: stop has emptied the queue, so p and t no longer point at
      // anything.
      if (stopping_) break;
      settle_locked(p, t, d, Clock::now(), after);
    }
    if (after.empty()) continue;
    lk.unlock();
    for (auto& f : after) f();
    lk.lock();
  }
}

SenderFigures AlertSender::figures() {
  std::lock_guard<std::mutex> g(mu_);
  SenderFigures f;
  for (const ChannelState& cs : channel_state_) f.channels.push_back(cs.fig);
  // Counts alerts, not deliveries, and leaves out those still waiting to be summed up.
  f.queued = queue_.size();
  f.coalesced = coalesced_;
  f.merged = merged_;
  return f;
}

// Bypasses the queue, the backoff and the figures. Each run writes its own preallocated slot of
// out, so no lock is needed, and the joins keep a and out alive for the threads.
std::vector<Delivery> AlertSender::send_now(const AlertOut& a) {
  std::vector<Delivery> out(channels_.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < channels_.size(); ++i) {
    try {
      runs.emplace_back([&, i] { out[i] = deliver_(channels_[i], a, stop_flag_); });
    } catch (const std::system_error&) {
      // Without a thread the attempt runs here, so the channel still gets its answer, only later.
      out[i] = deliver_(channels_[i], a, stop_flag_);
    }
  }
  for (auto& r : runs) r.join();
  return out;
}
