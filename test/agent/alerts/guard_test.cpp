/*
 * Drives the guard with made-up readings and checks the alerts, notifications, status JSON and
 * limits.conf that come out. The fixture builds a store and a guard over one temporary folder and
 * a hand-moved clock, so durations are counted in samples one second apart. N samples span N - 1
 * seconds, which is why many tests stop one sample short of a limit and then add one. Later tests
 * change limits through query strings and rebuild the guard from the saved file. The last one uses
 * real threads on one guard and one store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "agent/alerts/guard.h"
#include "common/json_scan.h"
#include "common/text.h"
#include "test/agent/alerts/fake_clock.h"
#include "test/support/temp_dir.h"

namespace {

struct Note {
  std::string title, text;
  bool critical;
};

// Both the store and the guard read time from clk, so the tests need no sleeping. Notifications
// are collected in notes instead of being shown.
class GuardTest : public testing::Test {
 protected:
  void SetUp() override { build(GuardConfig{}, GuardConfig{}); }

  // cur holds the settings in force and base those a reset returns to. The old guard is dropped
  // before the store it refers to is replaced; alerts.jsonl and the notes survive the rebuild.
  void build(const GuardConfig& cur, const GuardConfig& base) {
    guard.reset();
    alerts = std::make_unique<Alerts>(clk.fn());
    alerts->init(dir.file("alerts.jsonl"), 4);
    guard = std::make_unique<Guard>(
        cur, base, *alerts, dir.path, "PC",
        [this](const std::string& t, const std::string& x, bool c) { notes.push_back({t, x, c}); }, clk.fn());
    guard->init();
  }

  // One sample per second for `seconds` samples; the clock moves after each.
  void run(const Readings& r, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      guard->step(r);
      clk.advance(1);
    }
  }

  // Every value lies under its default limit: 100 for the processor as given by cpu_crit, 88 for
  // the video card and 80 for the disk. Half the memory is available. Tests change just the value
  // they are about.
  static Readings cool() {
    Readings r;
    r.cpu_temp = 50;
    r.gpu_temp = 50;
    r.disk_temp = 35;
    r.cpu_crit = 100;
    r.mem_total = 1000;
    r.mem_avail = 500;
    return r;
  }

  // Copies of both open and resolved alerts, oldest first as the tests index them.
  std::vector<Alert> of_kind(const std::string& kind) {
    std::vector<Alert> out;
    for (const Alert& a : alerts->list())
      if (a.kind == kind) out.push_back(a);
    return out;
  }

  TempDir dir;
  FakeClock clk;
  std::unique_ptr<Alerts> alerts;
  // Must stay below alerts: members are destroyed in reverse order, and the guard refers to the
  // store.
  std::unique_ptr<Guard> guard;
  std::vector<Note> notes;
};

// A temperature equal to the limit already counts as hot, and exactly 30 s is enough. While the
// episode lasts, neither a second alert nor a second notification appears.
TEST_F(GuardTest, HeatTripsAfterPauseAfterWithOneAlert) {
  Readings hot = cool();
  hot.cpu_temp = 100;  // auto limit = cpu_crit = 100
  run(hot, 30);        // hot since t0; at t0 + 29 not yet
  EXPECT_TRUE(of_kind("hot:cpu").empty());
  run(hot, 1);  // t0 + 30
  std::vector<Alert> a = of_kind("hot:cpu");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].lvl, "crit");
  EXPECT_EQ(a[0].text,
            "Procesorul e la 100°C de 30 s (limita 100°C). Închide programele grele sau verifică răcirea.");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "⚠ PC: prea cald");
  EXPECT_EQ(notes[0].text, a[0].text);
  EXPECT_TRUE(notes[0].critical);
  run(hot, 120);  // the episode goes on: nothing new
  EXPECT_EQ(alerts->list().size(), 1u);
  EXPECT_EQ(notes.size(), 1u);
  // The status reports the text of the alert that tripped the guard.
  EXPECT_EQ(json_string(guard->status_json(), "reason"), a[0].text);
  EXPECT_NE(guard->status_json().find("\"tripped\":true"), std::string::npos);
}

TEST_F(GuardTest, ShortSpellsRestartTheCount) {
  Readings hot = cool(), warm = cool();
  hot.gpu_temp = 88;
  warm.gpu_temp = 87;
  // The last of these samples is at 29 s, one second short. The single warm sample at 30 s then
  // clears the count.
  run(hot, 30);  // 0..29 s
  run(warm, 1);
  // Hot again from 31 s to 60 s, which is 29 s. The next sample, at 61 s, completes the 30.
  run(hot, 30);
  EXPECT_TRUE(alerts->list().empty());
  run(hot, 1);
  EXPECT_EQ(of_kind("hot:gpu").size(), 1u);
  EXPECT_NE(of_kind("hot:gpu")[0].text.find("Placa video e la 88°C"), std::string::npos);
}

// The video card is further over its limit, 7 degrees against 1, yet the processor is named
// because the order of components decides, not the excess. The second component adds no alert
// during the same episode.
TEST_F(GuardTest, TwoHotComponentsGiveOneAlertForTheFirstInOrder) {
  Readings hot = cool();
  hot.gpu_temp = 95;
  hot.cpu_temp = 101;
  run(hot, 40);
  ASSERT_EQ(alerts->list().size(), 1u);
  EXPECT_EQ(alerts->list()[0].kind, "hot:cpu");
}

TEST_F(GuardTest, CoolingResolvesAfterResumeAfter) {
  Readings hot = cool();
  // Exactly the default disk limit, which is enough to count as hot.
  hot.disk_temp = 80;
  run(hot, 31);
  ASSERT_EQ(of_kind("hot:disk").size(), 1u);
  run(cool(), 60);  // cooling starts at the first cool sample; 59 s counted so far
  EXPECT_EQ(alerts->open_id("hot:disk"), of_kind("hot:disk")[0].id);
  run(cool(), 1);
  EXPECT_EQ(alerts->open_id("hot:disk"), 0);
  EXPECT_EQ(of_kind("hot:disk")[0].resolved_text, "S-a răcit.");
  EXPECT_NE(guard->status_json().find("\"tripped\":false,\"reason\":\"\""), std::string::npos);
  // A new episode raises a new alert.
  run(hot, 31);
  EXPECT_EQ(of_kind("hot:disk").size(), 2u);
}

// Cooling starts at 31 s. Cool samples run to 60 s, hot ones to 70 s and cool ones again to 90 s,
// so 59 s have passed; the sample at 91 s makes it 60 and resolves the alert. A reheat shorter
// than 30 s does not move the start.
TEST_F(GuardTest, BriefReheatWhileCoolingDoesNotRestartTheCooling) {
  Readings hot = cool();
  hot.gpu_temp = 90;
  run(hot, 31);
  run(cool(), 30);
  run(hot, 10);  // hot again, but for less than pause_after_s
  run(cool(), 20);
  EXPECT_NE(alerts->open_id("hot:gpu"), 0);  // 59 s since cooling began
  run(cool(), 1);
  EXPECT_EQ(alerts->open_id("hot:gpu"), 0);
  EXPECT_EQ(of_kind("hot:gpu").size(), 1u);
}

TEST_F(GuardTest, NanReadingCountsAsCool) {
  Readings hot = cool();
  // Comparisons with NaN are false, so an unreadable sensor cannot count as hot.
  hot.cpu_temp = std::nan("");
  hot.cpu_crit = 0;  // keeps the previous automatic limit
  run(hot, 100);
  EXPECT_TRUE(alerts->list().empty());
  // No usable cpu_crit has arrived yet, so the automatic limit keeps its initial 95, and the stop
  // limit follows 2 degrees above at 97.
  EXPECT_DOUBLE_EQ(guard->pause_cpu(), 95);
  EXPECT_DOUBLE_EQ(guard->stop_cpu(), 97);
}

TEST_F(GuardTest, SwitchedOffComponentIsNotWatched) {
  GuardConfig g;
  apply_guard_key(g, "pause_gpu_on", "off");
  build(g, GuardConfig{});
  Readings hot = cool();
  // Far above the limit of 88, so silence can come only from the switch.
  hot.gpu_temp = 105;
  run(hot, 100);
  EXPECT_TRUE(alerts->list().empty());
}

// Unlike heat, which trips at exactly its duration, low memory must last for more than 20 s.
// Recovery needs no waiting: one good sample resolves the alert.
TEST_F(GuardTest, RamAfterTwentySeconds) {
  Readings low = cool();
  low.mem_total = 1000;
  low.mem_avail = 49;  // 4.9 %
  run(low, 21);        // 20 s elapsed at the 21st sample: not more than 20
  EXPECT_TRUE(of_kind("ram").empty());
  run(low, 1);
  ASSERT_EQ(of_kind("ram").size(), 1u);
  EXPECT_EQ(of_kind("ram")[0].text, "RAM aproape terminat: programele pot începe să se blocheze.");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "⚠ PC: RAM aproape plin");
  EXPECT_EQ(notes[0].text, "Închide din programe.");
  // Acknowledged is not resolved. The alert stays open and keeps blocking a duplicate.
  alerts->ack("all");
  run(low, 60);
  EXPECT_EQ(of_kind("ram").size(), 1u);  // still open, so no second one
  run(cool(), 1);
  EXPECT_EQ(of_kind("ram")[0].resolved_text, "RAM-ul s-a eliberat.");
  EXPECT_EQ(alerts->open_id("ram"), 0);
  Readings none = cool();
  // A total of zero means memory is unknown. It must neither divide by zero nor pass for 0 %
  // available.
  none.mem_total = 0;
  none.mem_avail = 0;
  run(none, 60);
  EXPECT_EQ(of_kind("ram").size(), 1u);
}

// The check works on a single sample with no waiting time, and 97.0 already reaches the limit of
// 97. It records a warning but sends no notification. At 96.9 the alert is resolved at once.
TEST_F(GuardTest, FullFileSystemWithResolve) {
  Readings r = cool();
  r.disks = {{"/", 97.0}, {"/home", 50.0}};
  run(r, 1);
  std::vector<Alert> a = of_kind("disk_full:/");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].lvl, "warn");
  EXPECT_EQ(a[0].text, "/ e plin 97%.");
  EXPECT_TRUE(notes.empty());
  run(r, 10);
  EXPECT_EQ(alerts->list().size(), 1u);
  r.disks[0].used_pct = 96.9;
  run(r, 1);
  EXPECT_EQ(of_kind("disk_full:/")[0].resolved_text, "/ are din nou loc.");
  EXPECT_EQ(alerts->open_id("disk_full:/"), 0);
}

// Switching the guard off neither raises nor resolves. An alert opened earlier stays open even
// though its cause is gone, because nobody is checking any more.
TEST_F(GuardTest, GuardOffFreezesEverything) {
  Readings low = cool();
  low.mem_avail = 10;
  // 22 samples span 21 s, just past the 20 s that low memory needs.
  run(low, 22);
  int64_t ram = alerts->open_id("ram");
  ASSERT_NE(ram, 0);
  ASSERT_EQ(guard->set_limits("guard=off"), "");
  Readings r = cool();
  r.disks = {{"/", 100.0}};
  r.gpu_temp = 110;
  r.cpu_crit = 90;
  run(r, 100);
  EXPECT_EQ(alerts->open_id("ram"), ram);  // memory is fine again, but nothing is resolved
  EXPECT_EQ(alerts->open_id("disk_full:/"), 0);
  EXPECT_EQ(alerts->open_id("hot:gpu"), 0);
  EXPECT_DOUBLE_EQ(guard->pause_cpu(), 90);  // the automatic limit still follows the readings
  EXPECT_NE(guard->status_json().find("\"enabled\":false"), std::string::npos);
}

TEST_F(GuardTest, NotifyOffSilencesTheGuard) {
  // The Romanian "nu" is accepted as off.
  ASSERT_EQ(guard->set_limits("notify=nu"), "");
  Readings hot = cool();
  hot.cpu_temp = 120;
  run(hot, 31);
  // The alert is still stored; only the notification is held back.
  EXPECT_EQ(of_kind("hot:cpu").size(), 1u);
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(guard->notify_on());
}

TEST_F(GuardTest, StatusWithDefaults) {
  Readings r = cool();
  r.cpu_crit = 100;
  // One step is needed so that cpu_crit replaces the initial automatic limit of 95 with 100.
  guard->step(r);
  std::string s = guard->status_json();
  // Compared as text, so key order matters as well as values. The automatic stop limits sit above
  // the pause limits: 100 + 2 = 102 for the processor, 88 + 3 = 91 for the video card and 80 + 3 =
  // 83 for the disk.
  EXPECT_TRUE(starts_with(s, "{\"enabled\":true,\"alerts_only\":true,\"os\":\"linux\",\"cpu_temp\":100,\"gpu_temp\":88,"
                             "\"disk_temp\":80,\"after_s\":30,\"resume_s\":60,\"cool\":8,\"tripped\":false,\"reason\":\"\","
                             "\"slices\":[],\"throttle\":{\"mode\":\"off\",\"writable\":false,\"level\":0,\"levels\":5,"
                             "\"cap_mhz\":null,\"max_mhz\":null,\"temp\":null,\"release\":null,\"pause\":100,\"crit\":100,"
                             "\"cpu_model\":\"\"},\"pause_on\":{\"cpu\":true,\"gpu\":true,\"disk\":true},"
                             "\"stop\":{\"on\":false,\"action\":\"slow\",\"cpu\":102,\"gpu\":91,\"disk\":83,\"cpu_on\":false,"
                             "\"gpu_on\":false,\"disk_on\":false,\"after_s\":10,\"slow_pct\":50},\"slowed\":[],"
                             "\"cfg\":{\"guard\":\"on\",\"throttle\":\"auto\","))
      << s;
  EXPECT_NE(s.find("\"ram_pct\":5,\"disk_full_pct\":97,\"notify\":true,\"paused\":[]}"), std::string::npos) << s;
}

TEST_F(GuardTest, SetLimitsWritesFileAndAlert) {
  const std::string head =
      "# Limite schimbate din aplicația Kovra (suprascriu kovra.conf). Șterge fișierul ca să revii.\n";
  // %35 decodes to the character 5, so the value is 85.
  ASSERT_EQ(guard->set_limits("pause_gpu_temp=8%35"), "");
  std::string text;
  ASSERT_TRUE(read_file(dir.file("limits.conf"), text));
  EXPECT_EQ(text, head + "pause_gpu_temp = 85\n");
  ASSERT_EQ(of_kind("limits").size(), 1u);
  EXPECT_EQ(of_kind("limits")[0].lvl, "info");
  EXPECT_EQ(of_kind("limits")[0].text, "Limitele au fost schimbate din aplicație.");
  EXPECT_NE(alerts->unacked_txt().find("\tinfo\tLimitele au fost schimbate din aplicație.\n"), std::string::npos);
  // Each plus decodes to a space, and the spaces are trimmed. The resulting 88 equals the base
  // value, so the key leaves the file and just the header remains.
  ASSERT_EQ(guard->set_limits("pause_gpu_temp=+88+"), "");
  ASSERT_TRUE(read_file(dir.file("limits.conf"), text));
  EXPECT_EQ(text, head);
  // An empty query still saves and reports.
  ASSERT_EQ(guard->set_limits(""), "");
  // One alert per successful call, even when nothing changed.
  EXPECT_EQ(of_kind("limits").size(), 3u);
}

// Several queries begin with a valid change followed by a bad one. That change must be discarded
// too, so a caller never ends up with half a request applied.
TEST_F(GuardTest, SetLimitsIsAllOrNothing) {
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"guard=off&pause_gpu_temp=200", "valoare greșită pentru pause_gpu_temp: 200"},
      {"guard=off&protect=x", "cheie necunoscută: protect"},
      {"pause_gpu_temp=80&alert_keep_days=9", "cheie necunoscută: alert_keep_days"},
      {"notify=Da", "valoare greșită pentru notify: Da"},
      {"&&pause_after_s=0", "valoare greșită pentru pause_after_s: 0"},
  };
  for (const Case& c : cases) {
    // The first bad pair is named with its decoded value. "Da" fails because values are
    // case-sensitive, the empty pairs in "&&" are skipped, and alert_keep_days is refused here as
    // unknown.
    EXPECT_EQ(guard->set_limits(c.query), c.error) << c.query;
    GuardConfig s = guard->settings();
    EXPECT_TRUE(s.guard) << c.query;
    EXPECT_DOUBLE_EQ(s.pause_gpu_temp, 88) << c.query;
  }
  // A refused request leaves no trace: no alert and no limits.conf.
  EXPECT_TRUE(alerts->list().empty());
  std::string text;
  EXPECT_FALSE(read_file(dir.file("limits.conf"), text));
}

TEST_F(GuardTest, HoldSettingsAreStoredAndReported) {
  ASSERT_EQ(guard->set_limits("stop_action=kill&stop_cpu_temp=99&slow_pct=30&throttle=off&stop_after_s=5"), "");
  std::string s = guard->status_json();
  // Setting an action and a temperature does not turn stopping on.
  EXPECT_NE(s.find("\"stop\":{\"on\":false,\"action\":\"kill\",\"cpu\":99,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"after_s\":5,\"slow_pct\":30}"), std::string::npos) << s;
  EXPECT_NE(s.find("\"throttle\":\"off\""), std::string::npos) << s;
  std::string text;
  ASSERT_TRUE(read_file(dir.file("limits.conf"), text));
  // The file uses a fixed key order, not that of the query, where throttle came after slow_pct.
  EXPECT_NE(text.find("throttle = off\nstop_action = kill\nstop_cpu_temp = 99\nstop_after_s = 5\nslow_pct = 30\n"),
            std::string::npos)
      << text;
}

TEST_F(GuardTest, ResetReturnsToBase) {
  GuardConfig base;
  apply_guard_key(base, "pause_gpu_temp", "80");
  GuardConfig cur = base;
  // The file does not exist yet, so cur stays equal to base.
  load_limits_file(cur, dir.file("limits.conf"));
  build(cur, base);
  ASSERT_EQ(guard->set_limits("pause_gpu_temp=85&guard=off"), "");
  std::string text;
  ASSERT_TRUE(read_file(dir.file("limits.conf"), text));
  // A restart applies limits.conf over the base.
  GuardConfig again = base;
  load_limits_file(again, dir.file("limits.conf"));
  // The file holds just the differences from the base, and loading them over it gives back both
  // changed values.
  EXPECT_DOUBLE_EQ(again.pause_gpu_temp, 85);
  EXPECT_FALSE(again.guard);

  // Deletes limits.conf and goes back to the base, here 80 and not the built-in 88.
  guard->reset_limits();
  EXPECT_FALSE(read_file(dir.file("limits.conf"), text));
  std::string s = guard->status_json();
  size_t cfg = s.find("\"cfg\":"), base_at = s.find(",\"base\":"), end = s.find(",\"ram_pct\"");
  ASSERT_NE(end, std::string::npos);
  // Cuts out the two JSON objects by the lengths of their keys, 6 characters for "cfg": and 8 for
  // ,"base":, and compares them. Equal text means no setting still differs from the base.
  EXPECT_EQ(s.substr(cfg + 6, base_at - cfg - 6), s.substr(base_at + 8, end - base_at - 8));
  EXPECT_NE(s.find("\"pause_gpu_temp\":\"80\""), std::string::npos);
  std::vector<Alert> l = of_kind("limits");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].text, "Limitele au revenit la valorile din kovra.conf.");
  // Resetting twice is allowed and reports a change each time.
  guard->reset_limits();  // an absent file is fine
  EXPECT_EQ(of_kind("limits").size(), 3u);
}

}  // namespace

namespace {

// The sampling thread, connection threads and the peers thread use the guard and the store at
// once; every change must arrive whole and nothing may deadlock (guard lock, then store lock).
TEST(GuardThreads, ConcurrentStepsChangesAndReads) {
  TempDir dir;
  Alerts alerts;
  alerts.init(dir.file("alerts.jsonl"), 4);
  GuardConfig g;
  apply_guard_key(g, "pause_after_s", "1");
  // A null notification callback has to be accepted, though disk and memory readings here swing
  // past their limits.
  Guard guard(g, GuardConfig{}, alerts, dir.path, "PC", nullptr);
  constexpr int kRounds = 40;
  std::thread sampler([&] {
    Readings r;
    r.mem_total = 100;
    for (int i = 0; i < kRounds; ++i) {
      // Odd rounds fill the disk and even rounds empty it, so an alert is raised and resolved over
      // and over while the other threads write to the same store.
      r.disks = {{"/", i % 2 ? 99.0 : 10.0}};
      r.mem_avail = i % 2 ? 1 : 50;
      guard.step(r);
    }
  });
  std::thread web([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(guard.set_limits(i % 2 ? "notify=off" : "notify=on"), "");
      EXPECT_FALSE(guard.status_json().empty());
      // Acknowledges whatever is open at that moment, including alerts the other two threads are
      // still working on.
      alerts.ack("all");
    }
  });
  std::thread peers([&] {
    for (int i = 0; i < kRounds; ++i) {
      int64_t id = alerts.add("warn", "peer:x", "x", "");
      // Takes a turn on the guard between two store calls, so a wrong lock order would have a
      // chance to deadlock.
      guard.notify_on();
      alerts.resolve(id, "back");
      EXPECT_FALSE(alerts.json().empty());
    }
  });
  // The threads must be done before the file is read again, or memory and disk could differ merely
  // because a write was still to come.
  sampler.join();
  web.join();
  peers.join();
  Alerts reloaded;
  reloaded.init(dir.file("alerts.jsonl"), 4);
  std::vector<Alert> a = alerts.list(), b = reloaded.list();
  ASSERT_EQ(a.size(), b.size());
  // Every stored line must match the alert in memory, so a save made from an older state and
  // written last would be caught.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(alert_line(a[i]), alert_line(b[i]));
  // Each of the 40 calls adds its own record. A smaller number means that one thread's change
  // overwrote another's.
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const Alert& x) { return x.kind == "limits"; }), kRounds);
  EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const Alert& x) { return x.kind == "peer:x"; }), kRounds);
}

}  // namespace
