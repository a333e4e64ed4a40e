// The guard's drive-health alerts: raised once, kept across a restart of the agent without a
// duplicate, resolved when a lasting problem ends, kept until acknowledged when counters rose.
#include <gtest/gtest.h>

#include <memory>

#include "agent/alerts/disk_health_alerts.h"
#include "agent/alerts/guard.h"
#include "common/text.h"
#include "test/agent/alerts/fake_clock.h"
#include "test/support/temp_dir.h"

namespace {

// The path is joined from adjacent literals at compile time, so KOVRA_SOURCE_DIR has to be defined
// as a string literal.
const std::string kDir = KOVRA_SOURCE_DIR "/test/agent/platform/fixtures/smartctl";

// EXPECT is used because ASSERT cannot appear in a function that returns a value. A missing
// fixture therefore marks the test failed and still goes on to parse the empty text.
hw::SmartReading reading(const std::string& file) {
  std::string text;
  EXPECT_TRUE(read_file(kDir + "/" + file, text)) << file;
  return hw::parse_smartctl(text, 1);
}

// A reading that carries nothing but the reason it could not be taken; the other fields keep their
// defaults.
hw::SmartReading unread(hw::SmartAccess why) {
  hw::SmartReading r;
  r.access = why;
  return r;
}

// Half of the memory is available, far above the 5 % limit, so the RAM check adds no alert of its
// own. The label "Disc <disk>" is what the alert texts and titles are expected to show.
Readings with(const std::string& disk, const hw::SmartReading& r) {
  Readings out;
  out.mem_total = 1000;
  out.mem_avail = 500;
  out.disk_health.push_back({disk, "Disc " + disk, r});
  return out;
}

// An agent over one state folder that can be stopped and started again.
class HealthAlertsTest : public testing::Test {
 protected:
  void SetUp() override { start(); }

  // Calling it again simulates a restart. The guard goes first because it was given a reference to
  // the store that the next line replaces. The folder, the clock and the collected notes carry
  // over, so a repeated notification after a restart would be counted.
  void start(GuardConfig cfg = GuardConfig{}) {
    guard.reset();
    alerts = std::make_unique<Alerts>(clk.fn());
    alerts->init(dir.file("alerts.jsonl"), 4);
    guard = std::make_unique<Guard>(
        cfg, cfg, *alerts, dir.path, "PC",
        [this](const std::string& t, const std::string& x, bool c) { notes.push_back({t, x, c}); }, clk.fn());
    guard->init();
  }

  // Time moves after the step, so the first reading is handled at the clock's starting time.
  void step(const Readings& r) {
    guard->step(r);
    clk.advance(1);
  }

  // Returns copies in the store's order, resolved alerts included. They go stale after the next
  // step and must be fetched again.
  std::vector<Alert> of_kind(const std::string& kind) {
    std::vector<Alert> out;
    for (const Alert& a : alerts->list())
      if (a.kind == kind) out.push_back(a);
    return out;
  }

  struct Note {
    std::string title, text;
    bool critical;
  };
  TempDir dir;
  FakeClock clk;
  std::unique_ptr<Alerts> alerts;
  // Declared after the store so that it is destroyed before it.
  std::unique_ptr<Guard> guard;
  std::vector<Note> notes;
};

}  // namespace

TEST_F(HealthAlertsTest, FailingDriveRaisedOnceKeptAcrossRestartResolvedWhenHealthy) {
  hw::SmartReading worn = reading("nvme_worn.json");
  step(with("nvme0n1", worn));
  // The same failing reading again must not add a second alert.
  step(with("nvme0n1", worn));
  std::vector<Alert> a = of_kind("disk_health:nvme0n1");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].lvl, "crit");
  EXPECT_NE(a[0].text.find("Disc nvme0n1 (nvme0n1)"), std::string::npos) << a[0].text;
  EXPECT_NE(a[0].text.find("rezerva sub prag"), std::string::npos) << a[0].text;
  EXPECT_NE(a[0].text.find("uzură 97%"), std::string::npos) << a[0].text;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].critical);
  EXPECT_EQ(notes[0].title, "⚠ PC: discul Disc nvme0n1 are probleme");
  EXPECT_TRUE(of_kind("disk_errors:nvme0n1").empty()) << "the first reading only sets the counters";

  start();  // the agent restarts with the same state folder
  step(with("nvme0n1", worn));
  EXPECT_EQ(of_kind("disk_health:nvme0n1").size(), 1u);
  // The new guard finds the alert still open in the loaded store, so it neither raises nor
  // notifies again.
  EXPECT_EQ(notes.size(), 1u);

  // Nothing known (no rights today): the alert stays as it is.
  step(with("nvme0n1", unread(hw::SmartAccess::no_permission)));
  EXPECT_EQ(of_kind("disk_health:nvme0n1")[0].resolved_t, 0);

  step(with("nvme0n1", reading("nvme_healthy.json")));
  a = of_kind("disk_health:nvme0n1");
  // Resolving updates the existing record instead of adding one.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_GT(a[0].resolved_t, 0);
  EXPECT_NE(a[0].resolved_text.find("nu mai raportează probleme"), std::string::npos);
}

// Each case changes a healthy reading in at most one respect, so the level seen belongs to that
// one cause. Wear warns from 90 on, while 89 stays silent; low spare and a failed self-assessment
// are critical.
TEST_F(HealthAlertsTest, LastingProblemsAndTheirLevel) {
  struct Case {
    const char* what;
    double wear, spare;
    int passed;
    const char* lvl;  // nullptr: no alert
  } cases[] = {
      {"healthy", 3, 100, 1, nullptr},       {"wear 89", 89, 100, 1, nullptr}, {"wear 90", 90, 100, 1, "warn"},
      {"spare under threshold", 3, 9, 1, "crit"}, {"failed self-assessment", 3, 100, 0, "crit"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string disk = "nvme" + std::to_string(n++) + "n1";
    hw::SmartReading r = reading("nvme_healthy.json");
    r.wear_pct = c.wear;
    r.spare_pct = c.spare;
    r.passed = c.passed;
    // The identity is taken from the serial before the disk name. Readings from one fixture need
    // serials of their own, or the cases could share kept counters.
    r.serial = disk;
    step(with(disk, r));
    std::vector<Alert> a = of_kind("disk_health:" + disk);
    if (!c.lvl) {
      EXPECT_TRUE(a.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(a.size(), 1u) << c.what;
    EXPECT_EQ(a[0].lvl, c.lvl) << c.what;
  }
}

TEST_F(HealthAlertsTest, RisingCountersStayUntilAcknowledged) {
  hw::SmartReading before = reading("hdd_before.json"), after = reading("hdd_after.json");
  step(with("sdb", before));
  EXPECT_TRUE(alerts->list().empty());
  step(with("sdb", after));
  // The rise was 0 → 8 against the kept counters. This step compares 8 with 8 and finds nothing
  // new.
  step(with("sdb", after));
  std::vector<Alert> a = of_kind("disk_errors:sdb");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].lvl, "warn");
  EXPECT_NE(a[0].text.find("sectoare realocate 0 → 8, sectoare în așteptare 0 → 2"), std::string::npos) << a[0].text;
  EXPECT_TRUE(of_kind("disk_health:sdb").empty()) << "sectors alone are not a lasting failure";
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].critical);

  start();
  step(with("sdb", after));
  EXPECT_EQ(of_kind("disk_errors:sdb").size(), 1u) << "the kept counters hold the rise already seen";
  EXPECT_EQ(notes.size(), 1u);

  // Pending sectors rewritten: the counts fall, the alert still waits for the user.
  step(with("sdb", before));
  // Falling counters alone do not close the alert, unlike a disk_health alert, which ends with a
  // healthy reading.
  EXPECT_EQ(of_kind("disk_errors:sdb")[0].resolved_t, 0);
  int64_t id = of_kind("disk_errors:sdb")[0].id;
  EXPECT_TRUE(alerts->ack(std::to_string(id)));
  // Acknowledging does not need to close the alert at once; the step that follows must have
  // resolved it.
  step(with("sdb", before));
  a = of_kind("disk_errors:sdb");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_GT(a[0].resolved_t, 0);

  // A new rise after that is a new alert; uncorrectable sectors make it critical.
  hw::SmartReading worse = after;
  worse.read_t += 600;
  worse.uncorrectable = 1;
  step(with("sdb", worse));
  a = of_kind("disk_errors:sdb");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].lvl, "crit");
  EXPECT_EQ(a[1].resolved_t, 0);
  EXPECT_NE(a[1].text.find("sectoare necorectabile 0 → 1"), std::string::npos) << a[1].text;
}

// The second guard has seen no reading in memory. It can notice the rise only by comparing with
// the counters the first one saved; otherwise its first reading would merely set the baseline.
TEST_F(HealthAlertsTest, RiseAcrossARestartIsSeen) {
  step(with("sdb", reading("hdd_before.json")));
  start();
  step(with("sdb", reading("hdd_after.json")));
  EXPECT_EQ(of_kind("disk_errors:sdb").size(), 1u);
}

TEST_F(HealthAlertsTest, GuardOffRaisesNothing) {
  GuardConfig off;
  off.guard = false;
  // A rebuilt guard with the check off both as current and as base settings.
  start(off);
  step(with("nvme0n1", reading("nvme_worn.json")));
  EXPECT_TRUE(alerts->list().empty());
}

// Counters may be -1 for unknown, which must survive the round trip as distinct from a real 0.
// Damaged lines are skipped one by one and do not cost the good entries.
TEST(HealthKeptFile, RoundTripAndDamagedLines) {
  std::map<std::string, DiskHealthAlerts::Kept> kept;
  kept["sn:WD-1"] = {1765000400, {8, 2, 0, -1}};
  kept["nvme0n1"] = {1765000100, {-1, -1, -1, 0}};
  std::string text = format_kept(kept);
  // The second bad line has a key but too few fields.
  auto back = parse_kept(text + "garbage line\nsn:x 1 2\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["sn:WD-1"].counters.reallocated, 8);
  EXPECT_EQ(back["sn:WD-1"].counters.media_errors, -1);
  EXPECT_EQ(back["nvme0n1"].counters.media_errors, 0);
  DiskHealthReading d{"sda", "m", hw::SmartReading{}};
  d.smart.serial = "AB 12\t3";
  // Blanks and tabs become underscores, because the fields on a kept line are separated by blanks.
  // With no serial, the plain disk name is used without the "sn:" prefix.
  EXPECT_EQ(health_identity(d), "sn:AB_12_3");
  d.smart.serial.clear();
  EXPECT_EQ(health_identity(d), "sda");
}
