// The sender's queue without any network: a fake delivery that can be held, fail or succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/alerts/alert_sender.h"

namespace {

AlertOut alert(int64_t id, const std::string& level = "warn", bool resolved = false) {
  AlertOut a;
  a.id = id;
  a.level = level;
  a.kind = "k";
  a.text = "alert " + std::to_string(id);
  a.host = "h";
  a.agent = "A";
  a.resolved = resolved;
  return a;
}

std::vector<Channel> channels(int n) {
  AlertOutConfig cfg;
  for (int i = 0; i < n; ++i) cfg.webhooks.push_back({"http://127.0.0.1:9/" + std::to_string(i), {}});
  return build_channels(cfg);
}

// Records every attempt; holds deliveries while `held`, fails the channels listed in `failing`.
struct FakeReceivers {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  std::vector<std::string> failing;
  struct Got {
    std::string channel;
    AlertOut alert;
    bool ok;
  };
  std::vector<Got> got;
  int calls = 0;  // deliveries begun (held ones included)

  DeliverFn fn() {
    return [this](const Channel& ch, const AlertOut& a, const std::atomic<bool>& stop) {
      std::unique_lock<std::mutex> lk(mu);
      ++calls;
      cv.notify_all();
      // The stop flag is nobody's to notify: look at it now and then, as real deliveries do.
      while (held && !stop.load()) cv.wait_for(lk, std::chrono::milliseconds(5));
      if (stop) return Delivery{false, "stopped", 0};
      bool ok = std::find(failing.begin(), failing.end(), ch.label) == failing.end();
      got.push_back({ch.label, a, ok});
      cv.notify_all();
      return Delivery{ok, ok ? "" : "HTTP 500", 1};
    };
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    held = false;
    cv.notify_all();
  }
  // Bounded wait until `pred` holds over what was received.
  template <typename P>
  bool wait_for(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return pred(got); });
  }
  size_t ok_count(const std::string& channel) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (const Got& x : got) n += x.channel == channel && x.ok;
    return n;
  }
};

}  // namespace

TEST(AlertSender, FloodKeepsTheQueueBoundAndSendsTheRestAsOneSummary) {
  FakeReceivers fake;
  fake.held = true;
  SenderOptions opt;
  opt.queue_max = 8;
  AlertSender s(channels(1), fake.fn(), opt);
  for (int i = 1; i <= 100; ++i) s.post(alert(i, i == 50 ? "crit" : "warn"));
  SenderFigures f = s.figures();
  EXPECT_EQ(f.queued, 8u);
  EXPECT_EQ(f.coalesced, 92u);
  fake.release();
  ASSERT_TRUE(fake.wait_for([](const auto& got) { return got.size() == 9; }));
  std::lock_guard<std::mutex> g(fake.mu);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fake.got[static_cast<size_t>(i)].alert.id, i + 1);
  const AlertOut& summary = fake.got[8].alert;
  EXPECT_EQ(summary.kind, "coalesced");
  EXPECT_EQ(summary.level, "crit");  // the highest level among the alerts it stands for
  EXPECT_NE(summary.text.find("Alte 92 alerte"), std::string::npos) << summary.text;
}

TEST(AlertSender, AlertResolvedBeforeItsRaiseWasTriedGoesOutOnceAsResolved) {
  FakeReceivers fake;
  fake.held = true;
  AlertSender s(channels(1), fake.fn());
  s.post(alert(1));  // taken by the thread and held there
  {
    std::unique_lock<std::mutex> lk(fake.mu);
    ASSERT_TRUE(fake.cv.wait_for(lk, std::chrono::seconds(20), [&] { return fake.calls == 1; }));
  }
  s.post(alert(2));
  s.post(alert(2, "warn", true));
  s.post(alert(1, "warn", true));  // its raise is already under way: sent as well
  EXPECT_EQ(s.figures().merged, 1u);
  fake.release();
  ASSERT_TRUE(fake.wait_for([](const auto& got) { return got.size() == 3; }));
  std::lock_guard<std::mutex> g(fake.mu);
  EXPECT_EQ(fake.got[0].alert.id, 1);
  EXPECT_FALSE(fake.got[0].alert.resolved);
  EXPECT_EQ(fake.got[1].alert.id, 2);
  EXPECT_TRUE(fake.got[1].alert.resolved);
  EXPECT_EQ(fake.got[2].alert.id, 1);
  EXPECT_TRUE(fake.got[2].alert.resolved);
}

TEST(AlertSender, RetriesThenRecordsTheFailureAndTheNextAlertStillGoesOut) {
  FakeReceivers fake;
  fake.failing = {"webhook 1"};
  SenderOptions opt;
  opt.first_backoff_s = 0.01;
  opt.max_backoff_s = 0.04;
  opt.retry_window_s = 1;
  std::mutex ev_mu;
  std::vector<std::pair<bool, std::string>> events;
  AlertSender s(channels(1), fake.fn(), opt, [&](const Channel&, bool failing, const AlertOut&, const std::string& why) {
    std::lock_guard<std::mutex> g(ev_mu);
    events.emplace_back(failing, why);
  });
  s.post(alert(1));
  for (int i = 0; i < 4000 && s.figures().channels[0].failed == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SenderFigures f = s.figures();
  EXPECT_EQ(f.channels[0].failed, 1u);
  EXPECT_TRUE(f.channels[0].failing);
  EXPECT_EQ(f.channels[0].last_error, "HTTP 500");
  EXPECT_EQ(f.queued, 0u);
  {
    std::lock_guard<std::mutex> g(fake.mu);
    EXPECT_GE(fake.got.size(), 3u);  // tried again before giving up
    fake.failing.clear();
  }
  s.post(alert(2));
  ASSERT_TRUE(fake.wait_for([](const auto& got) { return !got.empty() && got.back().ok; }));
  for (int i = 0; i < 2000 && s.figures().channels[0].failing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s.figures().channels[0].sent, 1u);
  std::lock_guard<std::mutex> g(ev_mu);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(true, std::string("HTTP 500")));
  EXPECT_EQ(events[1], std::make_pair(false, std::string()));
}

TEST(AlertSender, ChannelResting_AfterAFailureHoldsBackOnlyItself) {
  FakeReceivers fake;
  fake.failing = {"webhook 1"};
  SenderOptions opt;
  opt.first_backoff_s = 600;  // webhook 1 rests far longer than the test
  AlertSender s(channels(2), fake.fn(), opt);
  for (int i = 1; i <= 5; ++i) s.post(alert(i));
  ASSERT_TRUE(fake.wait_for([&](const auto& got) {
    size_t n = 0;
    for (const auto& x : got) n += x.channel == "webhook 2";
    return n == 5;
  }));
  EXPECT_EQ(fake.ok_count("webhook 2"), 5u);
  std::lock_guard<std::mutex> g(fake.mu);
  size_t tries_1 = 0;
  for (const auto& x : fake.got) tries_1 += x.channel == "webhook 1";
  EXPECT_EQ(tries_1, 1u);  // one failure, then it waits; the other four alerts wait with it
}

TEST(AlertSender, StopEndsAHeldDeliveryAndNoChannelsMeansNoThread) {
  FakeReceivers fake;
  fake.held = true;
  {
    AlertSender s(channels(1), fake.fn());
    s.post(alert(1));
    {
      std::unique_lock<std::mutex> lk(fake.mu);
      ASSERT_TRUE(fake.cv.wait_for(lk, std::chrono::seconds(20), [&] { return fake.calls == 1; }));
    }
    s.stop();  // must return although the delivery never finishes by itself
    s.post(alert(2));
    EXPECT_EQ(s.figures().queued, 0u);
  }
  AlertSender none({}, fake.fn());
  none.post(alert(3));
  EXPECT_EQ(none.figures().queued, 0u);
  EXPECT_TRUE(none.send_now(alert(4)).empty());
}

TEST(AlertSender, SendNowAnswersEveryChannelAtOnce) {
  FakeReceivers fake;
  fake.failing = {"webhook 2"};
  AlertSender s(channels(3), fake.fn());
  std::vector<Delivery> r = s.send_now(alert(7));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0].ok);
  EXPECT_FALSE(r[1].ok);
  EXPECT_EQ(r[1].error, "HTTP 500");
  EXPECT_TRUE(r[2].ok);
  EXPECT_EQ(s.figures().channels[0].sent, 0u);  // a test is not counted as an alert sent
}
