// The Linux values in the metrics document: where each lands, and the rates built from two samples.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "test/agent/sample/collector_rig.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

namespace {

std::string named(const std::string& arr, const std::string& key, const std::string& raw_value) {
  for (const std::string& i : items(arr))
    if (member(i, key) == raw_value) return i;
  return "";
}

}  // namespace

TEST(CollectorLinux, ProcessorMemoryAndPressureKeys) {
  Rig r("amd_desktop");
  const std::string& doc = r.sample(false);
  std::string cpu = member(doc, "cpu");
  EXPECT_EQ(member(cpu, "gov"), "\"powersave\"");
  EXPECT_EQ(member(cpu, "epp"), "\"balance_performance\"");
  EXPECT_EQ(member(cpu, "boost"), "true");
  EXPECT_EQ(member(cpu, "pstate"), "\"amd-pstate-epp active\"");
  EXPECT_EQ(member(cpu, "load"), "[1.5,0.75,0.25]");
  std::string mem = member(doc, "mem");
  EXPECT_EQ(member(mem, "buffers"), std::to_string(200000ull * 1024));
  EXPECT_EQ(member(mem, "shmem"), std::to_string(150000ull * 1024));
  EXPECT_EQ(member(mem, "reclaimable"), std::to_string(250000ull * 1024));
  EXPECT_EQ(member(mem, "dirty"), std::to_string(1200ull * 1024));
  EXPECT_EQ(member(doc, "psi"),
            "{\"cpu\":{\"some\":{\"avg10\":1.5,\"avg60\":0.8,\"avg300\":0.2},"
            "\"full\":{\"avg10\":0,\"avg60\":0,\"avg300\":0}},"
            "\"mem\":{\"some\":{\"avg10\":0.1,\"avg60\":0.05,\"avg300\":0.01},"
            "\"full\":{\"avg10\":0.05,\"avg60\":0.02,\"avg300\":0}},"
            "\"io\":{\"some\":{\"avg10\":12.25,\"avg60\":4,\"avg300\":1.1},"
            "\"full\":{\"avg10\":10,\"avg60\":3.5,\"avg300\":0.9}}}");
  Rig l("intel_laptop");
  EXPECT_EQ(member(l.sample(false), "psi"), "null");
}

TEST(CollectorLinux, DiskLatencyFirmwareLinkAndDfPercent) {
  Rig r("amd_desktop");
  r.m->fs["/"] = {1000, 400};
  r.m->fs_avail["/"] = 500;  // 100 blocks kept for root
  r.sample(false);
  // One second later sda completed 100 reads in 400 ms and 50 writes in 1000 ms.
  put(*r.m, "/proc/diskstats",
      "8 0 sda 1100 0 84000 900 2050 0 164000 1900 0 2500 0\n8 16 sdb 300 0 24000 100 0 0 0 0 0 200 100\n");
  const std::string& doc = r.sample(false);
  std::string sda = named(member(doc, "disks"), "name", "\"sda\"");
  EXPECT_EQ(num(member(sda, "rlat")), 4);
  EXPECT_EQ(num(member(sda, "wlat")), 20);
  EXPECT_EQ(member(sda, "fw"), "\"0A82\"");
  EXPECT_EQ(member(sda, "link"), "\"SATA 6.0 Gbps\"");
  std::string sdb = named(member(doc, "disks"), "name", "\"sdb\"");
  EXPECT_EQ(num(member(sdb, "rlat")), 0);  // nothing completed in the interval
  EXPECT_EQ(member(sdb, "link"), "\"USB 5 Gbps\"");
  std::string root = named(member(sda, "fs"), "mount", "\"/\"");
  EXPECT_EQ(member(root, "size"), "1000");
  EXPECT_EQ(member(root, "used"), "400");
  EXPECT_EQ(member(root, "avail"), "500");
  EXPECT_EQ(num(member(root, "pct")), 44.44);
  // The alert and the insights see the same share df shows, not (size - avail) / size = 50 %.
  bool found = false;
  for (const auto& d : r.c->readings.disks)
    if (d.mount == "/") {
      found = true;
      EXPECT_NEAR(d.used_pct, 400.0 * 100 / 900, 1e-9);
    }
  EXPECT_TRUE(found);
}

TEST(CollectorLinux, RebootAndFailedUnitsFromSystemd) {
  Rig r("bare_vm");
  r.m->failed_units = "backup.service loaded failed failed Nightly backup\n";
  r.c->refresh_system_facts();
  std::string sys = member(r.sample(false), "sys");
  // No systemd in this tree: no query, 0 and [].
  EXPECT_EQ(member(sys, "failed"), "0");
  EXPECT_EQ(member(sys, "failed_units"), "[]");
  EXPECT_EQ(member(sys, "reboot_required"), "false");
  put(*r.m, "/run/systemd/system/.keep", "");
  put(*r.m, "/run/reboot-required", "");
  r.c->refresh_system_facts();
  sys = member(r.sample(false), "sys");
  EXPECT_EQ(member(sys, "failed"), "1");
  EXPECT_EQ(member(sys, "failed_units"), "[\"backup.service\"]");
  EXPECT_EQ(member(sys, "reboot_required"), "true");
  // systemctl failing or timing out keeps the last answer.
  r.m->failed_units = "-";
  r.c->refresh_system_facts();
  EXPECT_EQ(member(member(r.sample(false), "sys"), "failed"), "1");
}

TEST(CollectorLinux, GraphicsWithoutManagementLibrary) {
  Rig r("intel_laptop");
  std::vector<std::string> g = items(member(r.sample(false), "gpus"));
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(member(g[0], "integrated"), "true");
  EXPECT_EQ(member(g[1], "integrated"), "false");
  EXPECT_EQ(member(g[1], "bus"), "\"03:00.0\"");
  EXPECT_EQ(member(g[1], "driver"), "\"i915\"");
  // The discrete card's heat is the guard's graphics temperature; the integrated one's is not.
  EXPECT_DOUBLE_EQ(r.c->readings.gpu_temp, 51);
}
