#include <gtest/gtest.h>

#include "agent/alerts/alert_store.h"
#include "common/text.h"
#include "test/agent/alerts/fake_clock.h"
#include "test/support/temp_dir.h"

namespace {

std::string file_text(const std::string& path) {
  std::string s;
  read_file(path, s);
  return s;
}

TEST(Alerts, IdsIncreaseWithinOneMillisecond) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  int64_t first = a.add("info", "limits", "x", "");
  int64_t second = a.add("info", "limits", "y", "");
  EXPECT_EQ(first, static_cast<int64_t>(1.7e12));
  EXPECT_EQ(second, first + 1);
  clk.advance(1);
  EXPECT_EQ(a.add("info", "limits", "z", ""), first + 1000);
}

TEST(Alerts, RestartLoadsTheFileAndKeepsIdsIncreasing) {
  TempDir d;
  const std::string path = d.file("alerts.jsonl");
  FakeClock clk;
  int64_t last;
  {
    Alerts a(clk.fn());
    a.init(path, 4);
    a.add("crit", "hot:cpu", "Procesorul\te la 100°C\nde 30 s \"citat\" \\", "");
    last = a.add("warn", "peer:Birou", "Birou nu mai răspunde", "");
    a.ack(std::to_string(last));
    a.resolve(last, "Birou a revenit online.");
  }
  std::string before = file_text(path);
  clk.advance(-3600);  // the system clock was set back
  Alerts b(clk.fn());
  b.init(path, 4);
  EXPECT_EQ(file_text(path), before);  // loading and saving again changes nothing
  std::vector<Alert> l = b.list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].text, "Procesorul\te la 100°C\nde 30 s \"citat\" \\");
  EXPECT_EQ(l[0].lvl, "crit");
  EXPECT_EQ(l[0].kind, "hot:cpu");
  EXPECT_FALSE(l[0].acked);
  EXPECT_EQ(l[1].id, last);
  EXPECT_TRUE(l[1].acked);
  EXPECT_DOUBLE_EQ(l[1].ack_t, 1.7e9);
  EXPECT_DOUBLE_EQ(l[1].resolved_t, 1.7e9);
  EXPECT_EQ(l[1].resolved_text, "Birou a revenit online.");
  EXPECT_GT(b.add("info", "limits", "după", ""), last);
}

TEST(Alerts, FileLineFormat) {
  TempDir d;
  FakeClock clk;
  *clk.now = 1700000000.126;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  int64_t id = a.add("crit", "ram", "linia 1\nlinia 2", "");
  EXPECT_EQ(file_text(d.file("alerts.jsonl")),
            "{\"id\":" + std::to_string(id) +
                ",\"t\":1700000000.13,\"lvl\":\"crit\",\"kind\":\"ram\",\"text\":\"linia 1\\nlinia 2\",\"paused\":\"\","
                "\"acked\":false,\"ack_t\":0,\"resolved_t\":0,\"resolved_text\":\"\"}\n");
}

TEST(Alerts, CorruptLinesAreDroppedOnLoad) {
  TempDir d;
  const std::string path = d.file("alerts.jsonl");
  ASSERT_EQ(write_file_atomic(path,
                              "{\"id\":5,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\",\"text\":\"unu\",\"acked\":true}\n"
                              "garbage without id\n"
                              "{\"t\":1,\"lvl\":\"warn\"}\n"
                              "{\"id\":\"abc\"}\n"
                              "{\"id\":7,\"text\":\"tăiat la jum\n"
                              "{\"id\":9,\"text\":\"A\\u0042\\q\"}"),
            "");
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(path, 4);
  std::vector<Alert> l = a.list();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].id, 5);
  EXPECT_TRUE(l[0].acked);
  EXPECT_EQ(l[0].text, "unu");
  EXPECT_EQ(l[1].id, 7);
  EXPECT_EQ(l[1].text, "tăiat la jum");
  EXPECT_EQ(l[2].text, "ABq");
  std::string saved = file_text(path);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 3);
}

TEST(Alerts, PruneByAgeKeepsUnacknowledged) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  int64_t acked_old = a.add("info", "limits", "vechi, văzut", "");
  int64_t open_old = a.add("info", "limits", "vechi, nevăzut", "");
  a.ack(std::to_string(acked_old));
  clk.advance(5 * 86400);
  int64_t fresh = a.add("info", "limits", "nou", "");  // add prunes
  std::vector<Alert> l = a.list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].id, open_old);
  EXPECT_EQ(l[1].id, fresh);
  // An acknowledged alert younger than keep_days stays.
  a.ack("all");
  clk.advance(3 * 86400);
  a.add("info", "limits", "încă unul", "");
  EXPECT_EQ(a.list().size(), 2u);  // open_old (ack'd at +5d, created at 0) is gone; fresh stays
  EXPECT_EQ(a.list()[0].id, fresh);
}

TEST(Alerts, CountBoundDropsTheOldestWhateverItsState) {
  TempDir d;
  FakeClock clk;
  std::string seed;
  Alert a0;
  a0.t = 1.6e9;
  a0.lvl = "crit";
  a0.kind = "ram";
  for (int i = 1; i <= 500; ++i) {
    a0.id = i;
    seed += alert_line(a0) + "\n";
    a0.kind = "limits";
  }
  ASSERT_EQ(write_file_atomic(d.file("alerts.jsonl"), seed), "");
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  EXPECT_EQ(a.list().size(), 500u);
  EXPECT_EQ(a.open_id("ram"), 1);
  a.add("info", "limits", "501", "");
  EXPECT_EQ(a.list().size(), 500u);
  EXPECT_EQ(a.list().front().id, 2);
  EXPECT_EQ(a.open_id("ram"), 0);  // open and unacknowledged, and still pushed out
  Alerts again(clk.fn());
  again.init(d.file("alerts.jsonl"), 4);
  EXPECT_EQ(again.list().size(), 500u);
}

TEST(Alerts, AckForms) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  int64_t x = a.add("warn", "k", "x", "");
  int64_t y = a.add("warn", "k", "y", "");
  a.add("warn", "k", "z", "");
  EXPECT_EQ(a.unacked(), 3);
  EXPECT_FALSE(a.ack("999"));
  EXPECT_FALSE(a.ack("abc"));
  EXPECT_TRUE(a.ack(std::to_string(y) + "&x=1"));  // a leading number with text after it
  EXPECT_FALSE(a.ack(std::to_string(y)));           // already acknowledged
  EXPECT_EQ(a.unacked(), 2);
  std::string before = file_text(d.file("alerts.jsonl"));
  EXPECT_FALSE(a.ack("12"));
  EXPECT_EQ(file_text(d.file("alerts.jsonl")), before);
  EXPECT_TRUE(a.ack("all"));
  EXPECT_EQ(a.unacked(), 0);
  EXPECT_FALSE(a.ack("all"));
  (void)x;
}

TEST(Alerts, OpenIdAndResolve) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  EXPECT_EQ(a.open_id("ram"), 0);
  int64_t r1 = a.add("crit", "ram", "r", "");
  a.add("warn", "disk_full:/", "d", "");
  a.ack(std::to_string(r1));
  EXPECT_EQ(a.open_id("ram"), r1);  // acknowledged but still open
  clk.advance(2);
  a.resolve(r1, "RAM-ul s-a eliberat.");
  EXPECT_EQ(a.open_id("ram"), 0);
  a.resolve(r1, "din nou");  // already resolved: untouched
  EXPECT_EQ(a.list()[0].resolved_text, "RAM-ul s-a eliberat.");
  EXPECT_DOUBLE_EQ(a.list()[0].resolved_t, 1.7e9 + 2);
  int64_t r2 = a.add("crit", "ram", "r2", "");
  int64_t r3 = a.add("crit", "ram", "r3", "");
  EXPECT_EQ(a.open_id("ram"), r3);  // the newest open one
  (void)r2;
}

TEST(Alerts, FeedAndJson) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("alerts.jsonl"), 4);
  EXPECT_EQ(a.unacked_txt(), "");
  EXPECT_EQ(a.json(), "[]");
  int64_t x = a.add("warn", "k", "doua\nlinii\tsi tab", "");
  int64_t y = a.add("info", "k", "văzut", "");
  int64_t z = a.add("crit", "k", "rezolvat", "");
  a.ack(std::to_string(y));
  a.resolve(z, "gata");
  EXPECT_EQ(a.unacked_txt(), std::to_string(x) + "\twarn\tdoua linii si tab\n" + std::to_string(z) + "\tcrit\trezolvat\n");
  std::string j = a.json();
  size_t px = j.find("\"id\":" + std::to_string(x)), pz = j.find("\"id\":" + std::to_string(z));
  ASSERT_NE(px, std::string::npos);
  EXPECT_LT(pz, px);  // newest first
  EXPECT_EQ(j.front(), '[');
  EXPECT_EQ(j.back(), ']');
}

TEST(Alerts, UnwritableDirectoryKeepsChangesInMemory) {
  TempDir d;
  FakeClock clk;
  Alerts a(clk.fn());
  a.init(d.file("missing/alerts.jsonl"), 4);
  int64_t id = a.add("warn", "peer:x", "x", "");
  EXPECT_EQ(a.open_id("peer:x"), id);
  EXPECT_EQ(a.unacked(), 1);
}

}  // namespace

// A stored id at the signed 64-bit limit (hand-edited or corrupt) would make the next id wrap
// negative and sort before everything: such a line is not loaded, and ids keep increasing.
TEST(Alerts, IdAtTheSixtyFourBitLimitIsNotLoaded) {
  TempDir d;
  FakeClock clk;
  const std::string path = d.file("alerts.jsonl");
  write_file_atomic(path,
                    "{\"id\":5,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\",\"text\":\"unu\"}\n"
                    "{\"id\":9223372036854775807,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\",\"text\":\"max\"}\n"
                    "{\"id\":99999999999999999999,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\",\"text\":\"over\"}\n"
                    "{\"id\":9007199254740991,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\",\"text\":\"edge\"}\n");
  Alerts a(clk.fn());
  a.init(path, 4);
  auto l = a.list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].id, 5);
  EXPECT_EQ(l[1].id, kMaxAlertId);
  // The bound itself is the last id; a restart with the file as it is now keeps the same order.
  Alerts b(clk.fn());
  b.init(path, 4);
  EXPECT_EQ(b.list().size(), 2u);

  write_file_atomic(path, "{\"id\":9223372036854775807,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\"}\n"
                          "{\"id\":12,\"t\":1700000000,\"lvl\":\"warn\",\"kind\":\"k\"}\n");
  Alerts c(clk.fn());
  c.init(path, 4);
  int64_t fresh = c.add("info", "limits", "nou", "");
  EXPECT_GT(fresh, 12);
  EXPECT_LE(fresh, kMaxAlertId);
  auto cl = c.list();
  ASSERT_EQ(cl.size(), 2u);
  EXPECT_LT(cl[0].id, cl[1].id);
}
