#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "agent/sample/energy.h"
#include "agent/sample/events.h"
#include "common/json_scan.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::string text;
  read_file(path, text);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

Insight hot(double v) { return {"warn", "CPU foarte cald", "cpu_hot", v}; }

}  // namespace

TEST(Events, StartRefreshAndEndWithDurationAndPeak) {
  std::string dir = scratch_dir("events");
  EventLog log;
  log.path = dir + "/events.jsonl";
  const double t0 = 1765000000;
  log.log_start(t0);
  for (int s = 0; s <= 10; ++s) log.update({hot(90 + (s == 4 ? 7 : s % 3))}, t0 + s);
  for (int s = 11; s <= 40; ++s) log.update({}, t0 + s);
  EXPECT_EQ(log.active.size(), 1u);  // 30 s since the last sighting is not yet over
  log.update({}, t0 + 41);
  EXPECT_TRUE(log.active.empty());
  std::vector<std::string> l = lines_of(log.path);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0],
            "{\"t\":1765000000,\"lvl\":\"info\",\"key\":\"agent\",\"ev\":\"start\",\"text\":\"Agentul Kovra a pornit (PC "
            "pornit sau serviciu repornit).\"}");
  EXPECT_EQ(l[1], "{\"t\":1765000000,\"lvl\":\"warn\",\"key\":\"cpu_hot\",\"ev\":\"start\",\"text\":\"CPU foarte "
                  "cald\",\"peak\":90}");
  EXPECT_EQ(json_string(l[2], "ev"), "end");
  EXPECT_DOUBLE_EQ(json_number(l[2], "t", 0), t0 + 41);
  EXPECT_DOUBLE_EQ(json_number(l[2], "dur", 0), 10);
  EXPECT_DOUBLE_EQ(json_number(l[2], "peak", 0), 97);
}

TEST(Events, FlickerStaysOneEventAndUntrackedInsightsAreNotLogged) {
  std::string dir = scratch_dir("flicker");
  EventLog log;
  log.path = dir + "/events.jsonl";
  const double t0 = 1000;
  log.update({hot(91), {"ok", "Totul arată bine. Nimic de semnalat.", "", NAN}}, t0);
  log.update({}, t0 + 20);
  log.update({hot(92)}, t0 + 29);
  log.update({}, t0 + 50);
  std::vector<std::string> l = lines_of(log.path);
  ASSERT_EQ(l.size(), 1u);
  // A condition seen once has no duration: "dur" is left out; an event without a value has no peak.
  log.update({{"warn", "x", "k", NAN}}, t0 + 51);
  log.update({}, t0 + 100);
  l = lines_of(log.path);
  ASSERT_EQ(l.size(), 4u);
  // Ends come in key order: cpu_hot (seen from t0 to t0+29, peak 92), then k.
  EXPECT_EQ(l[1].find("\"peak\""), std::string::npos);
  EXPECT_NE(l[2].find("\"key\":\"cpu_hot\",\"ev\":\"end\""), std::string::npos);
  EXPECT_NE(l[2].find("\"dur\":29,\"peak\":92"), std::string::npos);
  EXPECT_EQ(l[3].find("\"dur\""), std::string::npos);
  EXPECT_EQ(l[3].find("\"peak\""), std::string::npos);
  // No state directory: nothing is written and nothing fails.
  EventLog none;
  none.update({hot(99)}, t0);
  none.log_start(t0);
  EXPECT_EQ(none.active.size(), 1u);
}

TEST(Events, CompactionKeepsTwoDaysAndFiveThousandLines) {
  std::string dir = scratch_dir("compact");
  std::string path = dir + "/events.jsonl";
  const double now = 1765000000;
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "{\"t\":" + std::to_string(static_cast<long>(now) - 3000 + i / 2) + ",\"i\":" + std::to_string(i) + "}\n";
  ASSERT_EQ(write_file_atomic(path, text), "");
  EXPECT_EQ(compact_events_file(path, now), 5000u);
  std::vector<std::string> l = lines_of(path);
  ASSERT_EQ(l.size(), 5000u);
  EXPECT_EQ(json_number(l[0], "i", -1), 1000);
  EXPECT_EQ(json_number(l.back(), "i", -1), 5999);
  EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);

  // Only lines older than 48 hours, and junk: the file is rewritten empty.
  ASSERT_EQ(write_file_atomic(path, "{\"t\":100}\nnot json\n{\"t\":" + std::to_string(now - 172801) + "}\n"), "");
  EXPECT_EQ(compact_events_file(path, now), 0u);
  std::string after;
  ASSERT_TRUE(read_file(path, after));
  EXPECT_EQ(after, "");

  // Compaction runs at the first sample, then once an hour.
  EventLog log;
  log.path = path;
  ASSERT_EQ(write_file_atomic(path, "junk\n{\"t\":" + std::to_string(now) + "}\n"), "");
  log.compact_if_due(10, now);
  EXPECT_EQ(lines_of(path).size(), 1u);
  append_line(path, "junk");
  log.compact_if_due(3610, now);
  EXPECT_EQ(lines_of(path).size(), 2u);
  log.compact_if_due(3611, now);
  EXPECT_EQ(lines_of(path).size(), 1u);
}

// The alert sender appends outage lines from its own thread while the collector compacts: no line
// may land in the file the compaction is replacing.
TEST(Events, LinesAppendedDuringCompactionAreKept) {
  std::string path = scratch_dir("compact_race") + "/events.jsonl";
  const double now = 1765000000;
  const int n = 3000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(append_event_line(path, "{\"t\":" + std::to_string(static_cast<long>(now)) + ",\"i\":" +
                                            std::to_string(i) + "}"),
                "");
    done = true;
  });
  int rewrites = 0;
  while (!done) {
    append_event_line(path, "junk");  // gives every compaction something to drop, so it rewrites
    compact_events_file(path, now);
    ++rewrites;
  }
  sender.join();
  compact_events_file(path, now);
  std::vector<bool> seen(n, false);
  for (const std::string& l : lines_of(path)) {
    int i = static_cast<int>(json_number(l, "i", -1));
    ASSERT_TRUE(i >= 0 && i < n) << l;
    seen[static_cast<size_t>(i)] = true;
  }
  int lost = 0;
  for (int i = 0; i < n; ++i) lost += seen[static_cast<size_t>(i)] ? 0 : 1;
  EXPECT_EQ(lost, 0) << "lines lost over " << rewrites << " rewrites";
}

TEST(Events, ReadEventsJsonServesRecentWellFormedLines) {
  std::string dir = scratch_dir("readev");
  const double now = 1765000000;
  EXPECT_EQ(read_events_json(dir, now), "[]");
  ASSERT_EQ(write_file_atomic(dir + "/events.jsonl",
                              "oops\n{\"t\":1764000000,\"old\":1}\n{\"t\":1765000000,\"a\":1}\n{\"t\":1764990000,\"b\":2}\n"),
            "");
  EXPECT_EQ(read_events_json(dir, now), "[{\"t\":1765000000,\"a\":1},{\"t\":1764990000,\"b\":2}]");
}

TEST(Energy, SixtyWattsForAnHour) {
  std::string dir = scratch_dir("energy");
  EnergyAccount e;
  const double t0 = 1765000000;  // a mid-December day, far from midnight in any zone used here
  e.open(dir + "/energy.txt", t0);
  for (int s = 1; s <= 3600; ++s) e.add(60, 1.0, t0, s);
  EXPECT_NEAR(e.wh, 60, 1e-9);
  std::string text;
  ASSERT_TRUE(read_file(dir + "/energy.txt", text));
  char want[64];
  std::snprintf(want, sizeof want, "%s %.3f\n", local_date(t0).c_str(), e.wh);
  // Written once a minute: the last write happened at most a minute before the end.
  double saved = 0;
  char date[32];
  ASSERT_EQ(std::sscanf(text.c_str(), "%31s %lf", date, &saved), 2);
  EXPECT_EQ(std::string(date), local_date(t0));
  EXPECT_GE(saved, 58.9);
  // A restart the same day continues the account.
  EnergyAccount again;
  again.open(dir + "/energy.txt", t0 + 10);
  EXPECT_DOUBLE_EQ(again.wh, saved);
}

TEST(Energy, DayChangeStartsFromZero) {
  std::string dir = scratch_dir("energyday");
  const double t0 = 1765000000;
  ASSERT_EQ(write_file_atomic(dir + "/energy.txt", local_date(t0 - 86400) + " 1234.500\n"), "");
  EnergyAccount e;
  e.open(dir + "/energy.txt", t0);
  EXPECT_EQ(e.wh, 0);  // yesterday's account does not count today
  e.add(36, 100, t0, 1);
  std::string text;
  ASSERT_TRUE(read_file(dir + "/energy.txt", text));
  EXPECT_EQ(text, local_date(t0) + " 1.000\n");
  // Crossing midnight while running: the account restarts under the new date.
  e.add(36, 100, t0 + 86400, 2);
  EXPECT_NEAR(e.wh, 1.0, 1e-9);
  EXPECT_EQ(e.day, local_date(t0 + 86400));
  e.add(36, 100, t0 + 86400, 100);
  ASSERT_TRUE(read_file(dir + "/energy.txt", text));
  EXPECT_EQ(text, local_date(t0 + 86400) + " 2.000\n");
  // A damaged file starts the day at 0.
  ASSERT_EQ(write_file_atomic(dir + "/energy.txt", "garbage"), "");
  EnergyAccount g;
  g.open(dir + "/energy.txt", t0);
  EXPECT_EQ(g.wh, 0);
}
