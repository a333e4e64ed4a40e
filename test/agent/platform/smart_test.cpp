// smartctl's answers for each kind of drive, and running it: a stand-in executable, smartctl
// missing, smartctl hanging past the time-out, and the real smartctl on this machine's disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "agent/platform/run_program.h"
#include "agent/platform/smart.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

const std::string kDir = KOVRA_SOURCE_DIR "/test/agent/platform/fixtures/smartctl";

std::string fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(read_file(kDir + "/" + name, text)) << name;
  return text;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A tree with /dev/<disk> and smart/<disk>.json, read through the stand-in.
struct StandIn {
  TempDir dir;
  hw::Env env;
  StandIn() {
    ::mkdir((dir.path + "/dev").c_str(), 0755);
    ::mkdir((dir.path + "/smart").c_str(), 0755);
    env.root = dir.path;
    env.smartctl = kDir + "/smartctl";
    env.smartctl_timeout_ms = 10000;
  }
  void disk(const std::string& name, const std::string& answer_file) {
    write_file_atomic(dir.path + "/dev/" + name, "");
    if (!answer_file.empty()) write_file_atomic(dir.path + "/smart/" + name + ".json", fixture(answer_file));
  }
};

}  // namespace

TEST(SmartParse, EachKindOfDrive) {
  const double N = NAN;
  struct Case {
    const char* file;
    hw::SmartAccess access;
    int passed;
    int64_t hours, cycles;
    double temp, wear, spare, spare_thr;
    int64_t media, realloc, pending, uncorr, crc, unsafe, crit;
    double read_t;
  } cases[] = {
      {"nvme_healthy.json", hw::SmartAccess::read, 1, 4021, 1183, 41, 3, 100, 10, 0, -1, -1, -1, -1, 57, 0, 1765000100},
      {"nvme_worn.json", hw::SmartAccess::read, 0, 28734, 3021, 52, 97, 4, 10, 12, -1, -1, -1, -1, 412, 5, 1765000200},
      // The device statistics' endurance indicator (4) wins over the vendor wear attribute (100 - 95).
      {"sata_ssd.json", hw::SmartAccess::read, 1, 12093, 802, 34, 4, N, N, -1, 0, -1, -1, 3, -1, -1, 1765000300},
      {"hdd_before.json", hw::SmartAccess::read, 1, 23456, 3101, 38, N, N, N, -1, 0, 0, 0, 0, 35, -1, 1765000400},
      {"hdd_after.json", hw::SmartAccess::read, 1, 23456, 3101, 38, N, N, N, -1, 8, 2, 0, 0, 35, -1, 1765001000},
      // SAS: the grown defect list is the reallocated count; uncorrected read (2) and verify (1) errors add up.
      {"sas_hdd.json", hw::SmartAccess::read, 1, 41234, 87, 36, N, N, N, -1, 14, -1, 3, -1, -1, -1, 1765000700},
      {"usb_unknown_bridge.json", hw::SmartAccess::no_record, -1, -1, -1, N, N, N, N, -1, -1, -1, -1, -1, -1, -1, 1765000500},
      {"no_permission.json", hw::SmartAccess::no_permission, -1, -1, -1, N, N, N, N, -1, -1, -1, -1, -1, -1, -1, 1765000600},
      {"virtio_no_record.json", hw::SmartAccess::no_record, -1, -1, -1, N, N, N, N, -1, -1, -1, -1, -1, -1, -1, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    hw::SmartReading r = hw::parse_smartctl(fixture(c.file), 5);
    EXPECT_EQ(hw::smart_access_name(r.access), std::string(hw::smart_access_name(c.access)));
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.power_on_hours, c.hours);
    EXPECT_EQ(r.power_cycles, c.cycles);
    EXPECT_TRUE(same(r.temp, c.temp)) << r.temp;
    EXPECT_TRUE(same(r.wear_pct, c.wear)) << r.wear_pct;
    EXPECT_TRUE(same(r.spare_pct, c.spare)) << r.spare_pct;
    EXPECT_TRUE(same(r.spare_threshold_pct, c.spare_thr));
    EXPECT_EQ(r.media_errors, c.media);
    EXPECT_EQ(r.reallocated, c.realloc);
    EXPECT_EQ(r.pending, c.pending);
    EXPECT_EQ(r.uncorrectable, c.uncorr);
    EXPECT_EQ(r.crc_errors, c.crc);
    EXPECT_EQ(r.unsafe_shutdowns, c.unsafe);
    EXPECT_EQ(r.critical_warning, c.crit);
    if (!std::isnan(c.read_t)) {
      EXPECT_DOUBLE_EQ(r.read_t, c.read_t);
    }
    // Without a record, smartctl's own reason is kept for the page.
    if (r.access != hw::SmartAccess::read) {
      EXPECT_FALSE(r.note.empty());
    }
  }
  hw::SmartReading usb = hw::parse_smartctl(fixture("usb_unknown_bridge.json"), 0);
  EXPECT_NE(usb.note.find("Unknown USB bridge"), std::string::npos) << usb.note;
  EXPECT_EQ(hw::parse_smartctl(fixture("nvme_healthy.json"), 0).serial, "S5GXNF0R123456A");
}

TEST(SmartParse, CriticalWarningBitsInWords) {
  EXPECT_TRUE(hw::critical_warning_texts(0).empty());
  EXPECT_TRUE(hw::critical_warning_texts(-1).empty());
  std::vector<std::string> w = hw::critical_warning_texts(5);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "rezerva sub prag");
  EXPECT_EQ(w[1], "fiabilitate scăzută");
  EXPECT_EQ(hw::critical_warning_texts(0x8).at(0), "trecut doar pe citire");
}

TEST(SmartParse, AnswerThatIsNotJsonIsAFailureWithItsReason) {
  for (const char* text : {"", "smartctl: command not found", "{\"smartctl\":", "[1,2]"}) {
    hw::SmartReading r = hw::parse_smartctl(text, 7);
    EXPECT_EQ(r.access, hw::SmartAccess::failed) << text;
    EXPECT_FALSE(r.note.empty());
  }
}

TEST(SmartRun, StandInAnswersPerDevice) {
  StandIn s;
  s.disk("nvme0n1", "nvme_worn.json");
  s.disk("sdc", "usb_unknown_bridge.json");
  hw::SmartReading worn = hw::disk_health(s.env, "nvme0n1");
  EXPECT_EQ(worn.access, hw::SmartAccess::read);
  EXPECT_EQ(worn.critical_warning, 5);
  EXPECT_EQ(hw::disk_health(s.env, "sdc").access, hw::SmartAccess::no_record);
  // No device node under the root: nothing is run.
  hw::SmartReading gone = hw::disk_health(s.env, "sdz");
  EXPECT_EQ(gone.access, hw::SmartAccess::no_record);
  EXPECT_NE(gone.note.find("/dev"), std::string::npos);
  // A name that would leave /dev is refused the same way.
  EXPECT_EQ(hw::disk_health(s.env, "../smart/x").access, hw::SmartAccess::no_record);
}

TEST(SmartRun, MissingSmartctlSaysSo) {
  StandIn s;
  s.disk("sda", "sata_ssd.json");
  s.env.smartctl = s.dir.path + "/no/such/smartctl";
  hw::SmartReading r = hw::disk_health(s.env, "sda");
  EXPECT_EQ(r.access, hw::SmartAccess::no_tool);
  EXPECT_NE(r.note.find("smartmontools"), std::string::npos);
}

TEST(SmartRun, HangingSmartctlIsKilledAtTheTimeOut) {
  StandIn s;
  s.disk("sdb", "");
  write_file_atomic(s.dir.path + "/smart/sdb.hang", "");
  s.env.smartctl_timeout_ms = 300;
  hw::SmartReading r = hw::disk_health(s.env, "sdb");
  EXPECT_EQ(r.access, hw::SmartAccess::timed_out);
  EXPECT_FALSE(r.note.empty());
  // Killed and reaped: this process has no child left.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SmartRun, ProgramRunnerReportsExitCodeAndOutput) {
  hw::RunResult ok = hw::run_program({"/bin/sh", "-c", "echo hi; exit 3"}, 5000);
  EXPECT_TRUE(ok.started);
  EXPECT_FALSE(ok.timed_out);
  EXPECT_EQ(ok.exit_code, 3);
  EXPECT_EQ(ok.out, "hi\n");
  EXPECT_FALSE(hw::run_program({"/no/such/program"}, 5000).started);
  // The agent stopping ends a program at once, long before its time-out.
  std::atomic<bool> stop{true};
  hw::RunResult cut = hw::run_program({"/bin/sleep", "60"}, 600000, &stop);
  EXPECT_TRUE(cut.started);
  EXPECT_TRUE(cut.timed_out);
  EXPECT_FALSE(hw::run_program({}, 5000).started);
}

// The real smartctl (scripts/packages.txt installs smartmontools) on this machine's first disk: its
// answer, whatever the disk, is understood as a record or as a stated reason for having none.
TEST(SmartRun, RealSmartctlOnThisMachine) {
  std::string tool = hw::find_smartctl("");
  ASSERT_FALSE(tool.empty()) << "smartctl is not installed (scripts/deps.sh installs smartmontools)";
  std::string device = "/dev/null";
  for (const std::string& n : hw::list_dir("/sys/block"))
    if (hw::path_exists("/sys/block/" + n + "/device") && hw::path_exists("/dev/" + n)) {
      device = "/dev/" + n;
      break;
    }
  hw::SmartReading r = hw::read_smart(tool, device, 20000, 1);
  SCOPED_TRACE(device + ": " + hw::smart_access_name(r.access) + " " + r.note);
  EXPECT_TRUE(r.access == hw::SmartAccess::read || r.access == hw::SmartAccess::no_record ||
              r.access == hw::SmartAccess::no_permission);
  if (r.access != hw::SmartAccess::read) {
    EXPECT_FALSE(r.note.empty());
  }
  std::printf("real smartctl on %s: %s (%s)\n", device.c_str(), hw::smart_access_name(r.access), r.note.c_str());
}
