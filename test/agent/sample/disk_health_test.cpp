// The verdict drawn from a drive's health record, the thread that reads the records, and the records
// in the metrics document, the observations and /metrics of a collector pointed at the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "agent/sample/collector.h"
#include "agent/sample/collector_state.h"
#include "agent/config/config.h"
#include "agent/sample/prometheus.h"
#include "agent/sample/disk_health.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"
#include "test/support/promtool.h"

namespace {

const std::string kDir = KOVRA_SOURCE_DIR "/test/agent/platform/fixtures/smartctl";

hw::SmartReading reading(const std::string& file) {
  std::string text;
  EXPECT_TRUE(read_file(kDir + "/" + file, text)) << file;
  return hw::parse_smartctl(text, 1);
}

bool has(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& s : list)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

// Waits (without a time limit of its own: the test runner's applies) until `ready` holds.
template <class F>
void wait_for(F ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

TEST(DiskHealthVerdict, PerKindOfDrive) {
  struct Case {
    const char* file;
    HealthVerdict verdict;
    std::vector<std::string> reasons;  // each must appear
  } cases[] = {
      {"nvme_healthy.json", HealthVerdict::good, {}},
      {"nvme_worn.json",
       HealthVerdict::failing,
       {"autoevaluarea SMART", "avertisment critic: rezerva sub prag, fiabilitate scăzută", "rezerva a scăzut la 4%",
        "uzură 97%", "12 erori de mediu"}},
      {"sata_ssd.json", HealthVerdict::good, {}},  // 3 CRC errors point at a cable, not the drive
      {"hdd_before.json", HealthVerdict::good, {}},
      {"hdd_after.json", HealthVerdict::attention, {"8 sectoare realocate", "2 sectoare în așteptare"}},
      {"sas_hdd.json", HealthVerdict::attention, {"14 sectoare realocate", "3 sectoare necorectabile"}},
      {"usb_unknown_bridge.json", HealthVerdict::unknown, {}},
      {"no_permission.json", HealthVerdict::unknown, {}},
  };
  for (const Case& c : cases) {
    HealthFindings f = assess_health(reading(c.file));
    EXPECT_EQ(verdict_name(f.verdict), std::string(verdict_name(c.verdict))) << c.file;
    for (const std::string& r : c.reasons) {
      EXPECT_TRUE(has(f.reasons, r)) << c.file << ": " << r;
    }
    if (c.reasons.empty()) {
      EXPECT_TRUE(f.reasons.empty()) << c.file;
    }
  }
  // Wear alone needs attention; spare under its threshold is failing.
  hw::SmartReading r = reading("nvme_healthy.json");
  r.wear_pct = 90;
  EXPECT_EQ(assess_health(r).verdict, HealthVerdict::attention);
  r.wear_pct = 89;
  EXPECT_EQ(assess_health(r).verdict, HealthVerdict::good);
  r.spare_pct = 9;
  EXPECT_EQ(assess_health(r).verdict, HealthVerdict::failing);
}

TEST(DiskHealthVerdict, NoteExplainsHowToAllowReading) {
  std::string note = health_note(reading("no_permission.json"));
  EXPECT_NE(note.find("root"), std::string::npos) << note;
  EXPECT_NE(note.find("setcap"), std::string::npos) << note;
  EXPECT_NE(health_note(reading("usb_unknown_bridge.json")).find("USB bridge"), std::string::npos);
}

TEST(DiskHealthCounters, OnlyRisesOfKnownCounters) {
  ErrorCounters before = error_counters(reading("hdd_before.json"));
  ErrorCounters after = error_counters(reading("hdd_after.json"));
  std::vector<std::string> up = counter_rises(before, after);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0], "sectoare realocate 0 → 8");
  EXPECT_EQ(up[1], "sectoare în așteptare 0 → 2");
  EXPECT_TRUE(counter_rises(after, before).empty()) << "a fall (sectors rewritten) is no alarm";
  ErrorCounters unknown;
  EXPECT_TRUE(counter_rises(unknown, after).empty());
  EXPECT_TRUE(counter_rises(after, unknown).empty());
}

TEST(DiskHealthWatch, ReadsListedDrivesAndKeepsTheLastGoodRecord) {
  std::atomic<int> calls{0};
  std::atomic<bool> hang_next{false};
  DiskHealthWatch w(
      [&](const std::string& disk, const std::atomic<bool>&) {
        ++calls;
        hw::SmartReading r = reading(disk == "sda" ? "sata_ssd.json" : "nvme_healthy.json");
        if (hang_next) {
          r = hw::SmartReading();
          r.access = hw::SmartAccess::timed_out;
        }
        return r;
      },
      [] { return 100.0; });
  EXPECT_TRUE(w.latest().empty());
  w.set_disks({"nvme0n1", "sda"});
  w.refresh();
  EXPECT_EQ(calls, 2);
  auto got = w.latest();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["sda"].crc_errors, 3);
  // A drive asleep or a smartctl that hung once does not wipe out the record already read.
  hang_next = true;
  w.refresh();
  EXPECT_EQ(w.latest()["sda"].access, hw::SmartAccess::read);
  // A drive that left the list leaves the records.
  w.set_disks({"sda"});
  EXPECT_EQ(w.latest().count("nvme0n1"), 0u);
}

TEST(DiskHealthWatch, ThreadReadsAtStartAndWhenTheListChanges) {
  std::atomic<int> nvme{0}, sda{0};
  DiskHealthWatch w(
      [&](const std::string& disk, const std::atomic<bool>&) {
        ++(disk == "sda" ? sda : nvme);
        return reading("nvme_healthy.json");
      },
      [] { return 100.0; });  // the clock stands still: nothing becomes due by time alone
  w.start();
  w.set_disks({"nvme0n1"});
  wait_for([&] { return w.latest().size() == 1; });
  w.set_disks({"nvme0n1"});  // the same list: no new reading
  w.set_disks({"nvme0n1", "sda"});
  wait_for([&] { return sda == 1 && nvme == 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(nvme, 2) << "each drive is read once per change of the list";
  EXPECT_EQ(sda, 1);
}

// Destroying the watch while a reading is under way tells the reader to stop (the agent's shutdown
// does not wait for a hung smartctl).
TEST(DiskHealthWatch, DestructionStopsAReadingUnderWay) {
  std::atomic<bool> inside{false};
  {
    DiskHealthWatch w(
        [&](const std::string&, const std::atomic<bool>& stop) {
          inside = true;
          while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          hw::SmartReading r;
          r.access = hw::SmartAccess::timed_out;
          return r;
        },
        [] { return 100.0; });
    w.start();
    w.set_disks({"sda"});
    wait_for([&] { return inside.load(); });
  }
  SUCCEED();
}

// The laptop fixture's NVMe drive answered by the stand-in with a worn record.
TEST(DiskHealthDocument, WornDriveInDocumentObservationsAndMetrics) {
  auto m = make_machine("intel_laptop");
  put(*m, "/dev/nvme0n1", "");
  std::string worn;
  ASSERT_TRUE(read_file(kDir + "/nvme_worn.json", worn));
  put(*m, "/smart/nvme0n1.json", worn);
  hw::Env env = env_of(m);
  env.smartctl = kDir + "/smartctl";
  Config cfg;
  Collector c(cfg, env);
  c.sample(false);
  c.refresh_disk_health();
  m->steady += 1;
  m->wall += 1;
  c.sample(false);

  std::string disk;
  for (const std::string& d : items(member(c.doc, "disks")))
    if (member(d, "name") == "\"nvme0n1\"") disk = d;
  ASSERT_FALSE(disk.empty()) << c.doc;
  std::string smart = member(disk, "smart");
  EXPECT_EQ(member(smart, "status"), "\"read\"");
  EXPECT_EQ(member(smart, "verdict"), "\"failing\"");
  EXPECT_EQ(member(smart, "passed"), "false");
  EXPECT_EQ(member(smart, "wear_pct"), "97");
  EXPECT_EQ(member(smart, "spare_pct"), "4");
  EXPECT_EQ(member(smart, "spare_threshold_pct"), "10");
  EXPECT_EQ(member(smart, "media_errors"), "12");
  EXPECT_EQ(member(smart, "reallocated_sectors"), "null");
  EXPECT_EQ(member(smart, "critical_warning"), "5");
  EXPECT_EQ(items(member(smart, "critical_warnings")).size(), 2u);
  EXPECT_EQ(member(smart, "power_on_hours"), "28734");
  EXPECT_EQ(member(smart, "read_t"), "1765000200");

  bool said = false;
  for (const std::string& in : items(member(c.doc, "insights")))
    if (member(in, "lvl") == "\"crit\"" && member(in, "text").find("se defectează") != std::string::npos) said = true;
  EXPECT_TRUE(said) << member(c.doc, "insights");
  ASSERT_EQ(c.readings.disk_health.size(), 1u);
  EXPECT_EQ(c.readings.disk_health[0].disk, "nvme0n1");

  AgentFigures a;
  a.version = "1";
  std::string t = prometheus_metrics(c.held.get(), a);
  for (const char* line : {"kovra_disk_health_status{device=\"nvme0n1\",status=\"failing\"} 1",
                           "kovra_disk_critical_warning{device=\"nvme0n1\"} 5", "kovra_disk_wear_ratio{device=\"nvme0n1\"} 0.97",
                           "kovra_disk_media_errors_total{device=\"nvme0n1\"} 12", "# TYPE kovra_disk_media_errors_total counter",
                           "kovra_disk_power_on_seconds_total{device=\"nvme0n1\"} 103442400", "kovra_disk_smart_passed{device=\"nvme0n1\"} 0"})
    EXPECT_NE(("\n" + t).find(std::string("\n") + line + "\n"), std::string::npos) << line;
  std::string verdict;
  int status = promtool_check(t, verdict);
  ASSERT_NE(status, -1) << "promtool is not installed (scripts/deps.sh installs it)";
  EXPECT_EQ(status, 0) << verdict;
}

// A drive without a record yet carries its status and no figures.
TEST(DiskHealthDocument, BeforeTheFirstReading) {
  auto m = make_machine("intel_laptop");
  Config cfg;
  Collector c(cfg, env_of(m));
  c.sample(false);
  std::string smart = member(items(member(c.doc, "disks")).at(0), "smart");
  // Pending, or already known to have no device node to ask (the fixture has no /dev).
  std::string status = member(smart, "status");
  EXPECT_TRUE(status == "\"pending\"" || status == "\"no_record\"") << smart;
  EXPECT_EQ(member(smart, "verdict"), "\"unknown\"");
  EXPECT_EQ(member(smart, "wear_pct"), "") << "no figures without a record";
}
