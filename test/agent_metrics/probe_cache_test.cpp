// What the probes keep between samples: open descriptors on the kernel's files, facts read again
// only when the device list changes, descriptors of ended processes closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "fixture_tree.h"

TEST(KeptFile, KeepsKernelFilesAndReopensPlainOnes) {
  hw::KeptFile k("/proc/self/stat");
  std::string a, b;
  ASSERT_TRUE(k.read(a));
  EXPECT_TRUE(k.kept());
  ASSERT_TRUE(k.read(b));
  EXPECT_EQ(a.substr(0, a.find(')')), b.substr(0, b.find(')')));
  // A fixture file replaced by rename is read afresh.
  auto m = make_machine("bare_vm");
  hw::KeptFile f(m->root + "/proc/uptime");
  ASSERT_TRUE(f.read(a));
  EXPECT_FALSE(f.kept());
  put(*m, "/proc/uptime", "77.0 1.0\n");
  ASSERT_TRUE(f.read(b));
  EXPECT_EQ(b, "77.0 1.0\n");
  hw::KeptFile gone(m->root + "/no/such/file");
  EXPECT_FALSE(gone.read(a));
}

TEST(ProbeCache, DiskFactsStayUntilTheDeviceListChanges) {
  auto m = make_machine("amd_desktop");
  hw::ProbeCache cache;
  hw::Env env = env_of(m);
  env.cache = &cache;
  ASSERT_EQ(hw::disks(false, env).size(), 2u);
  // A fixed fact changed behind the cache's back is not read again...
  put(*m, "/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda/device/model", "Other\n");
  EXPECT_NE(hw::disks(false, env)[0].model, "Other");
  // ...until the kernel's device list changes.
  put(*m, "/proc/diskstats", "8 0 sda 1 0 8 0 1 0 8 0 0 1 1\n8 16 sdb 1 0 8 0 0 0 0 0 0 1 1\n8 32 sdc 1 0 8 0 0 0 0 0 0 1 1\n");
  EXPECT_EQ(hw::disks(false, env)[0].model, "Other");
}

TEST(ProbeCache, HwmonListingKeptUntilItChanges) {
  auto m = make_machine("intel_laptop");
  hw::ProbeCache cache;
  hw::Env env = env_of(m);
  env.cache = &cache;
  size_t n = hw::temps(env).size();
  put(*m, "/sys/class/hwmon/hwmon4/temp1_label", "Renamed");  // a fixed fact: kept
  for (const hw::Temp& t : hw::temps(env)) EXPECT_NE(t.label, "Renamed");
  put(*m, "/sys/class/hwmon/hwmon4/temp1_input", "71000");  // a value: read every time
  bool seen = false;
  for (const hw::Temp& t : hw::temps(env)) seen = seen || (t.label == "Package id 0" && t.temp == 71);
  EXPECT_TRUE(seen);
  put(*m, "/sys/class/hwmon/hwmon9/name", "acpitz");  // a new chip: listed again
  put(*m, "/sys/class/hwmon/hwmon9/temp1_input", "30000");
  EXPECT_EQ(hw::temps(env).size(), n);  // averaged into the existing acpitz reading
  bool renamed = false;
  for (const hw::Temp& t : hw::temps(env)) renamed = renamed || t.label == "Renamed";
  EXPECT_TRUE(renamed);
}

TEST(ProbeCache, ProcessDescriptorsFollowTheirProcess) {
  hw::ProcPathCache cache;
  cache.fd_budget = 100000;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  hw::Env env;
  auto has = [](const std::vector<hw::Proc>& v, pid_t pid) {
    for (const hw::Proc& p : v)
      if (p.pid == pid) return p.rss > 0;
    return false;
  };
  EXPECT_TRUE(has(hw::procs(env, &cache), child));
  ASSERT_TRUE(cache.by_pid.count(child));
  EXPECT_GE(cache.by_pid[child].stat_fd, 0);
  EXPECT_GE(cache.by_pid[child].statm_fd, 0);
  size_t kept = cache.fds;
  EXPECT_TRUE(has(hw::procs(env, &cache), child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(has(hw::procs(env, &cache), child));
  EXPECT_FALSE(cache.by_pid.count(child));
  // Its two descriptors were closed: none of ours still points into its /proc directory.
  std::string dir = "/proc/" + std::to_string(child) + "/";
  for (const std::string& fd : hw::list_dir("/proc/self/fd")) {
    char target[512];
    ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (n > 0) {
      EXPECT_NE(std::string(target, static_cast<size_t>(n)).rfind(dir, 0), 0u) << target;
    }
  }
  (void)kept;
  // Beyond the budget nothing is kept, and the list is still complete.
  hw::ProcPathCache none;
  EXPECT_TRUE(has(hw::procs(env, &none), ::getpid()));
  EXPECT_EQ(none.fds, 0u);
}
