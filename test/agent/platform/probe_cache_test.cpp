// What the probes keep between samples: open descriptors on the kernel's files, facts read again
// only when the device list changes, descriptors of ended processes closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"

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

namespace {

// A process with a given start time (stat field 22), resident pages in stat and statm, and an
// executable link (none when empty).
void put_process(const FakeMachine& m, int pid, const std::string& comm, uint64_t start, uint64_t stat_rss,
                 uint64_t statm_rss, const std::string& exe) {
  add_process(m, pid, comm, 0, 0, stat_rss, exe);
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat;
  ASSERT_TRUE(read_file(m.root + dir + "/stat", stat));
  std::string from = " 100 1000000 ", to = " " + std::to_string(start) + " 1000000 ";
  size_t at = stat.find(from);
  ASSERT_NE(at, std::string::npos);
  put(m, dir + "/stat", stat.replace(at, from.size(), to));
  put(m, dir + "/statm", "9000 " + std::to_string(statm_rss) + " 50 10 0 200 0\n");
}

const hw::Proc* find_pid(const std::vector<hw::Proc>& v, int pid) {
  for (const hw::Proc& p : v)
    if (p.pid == pid) return &p;
  return nullptr;
}

}  // namespace

TEST(ProbeCache, ProcessDetailsOnlyWhenAskedAndNeverFromAnotherProcess) {
  auto m = make_machine("bare_vm");
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  hw::Env env = env_of(m);
  hw::ProcPathCache cache;
  // A walk without details, then the details of `pid`: the process as listed and as completed.
  auto walk = [&](int pid, hw::ProcPathCache* c) {
    std::vector<hw::Proc> list = hw::procs(env, c, false);
    const hw::Proc* p = find_pid(list, pid);
    if (!p) return std::make_pair(hw::Proc(), hw::Proc());
    hw::Proc listed = *p;
    size_t at = static_cast<size_t>(p - list.data());
    hw::proc_details(list, {at}, env, c);
    return std::make_pair(listed, list[at]);
  };

  // Listed: stat's resident count and no path yet; completed: statm's count and the link.
  put_process(*m, 300, "editor", 500, 1000, 1200, "/usr/bin/editor");
  auto [listed, full] = walk(300, &cache);
  EXPECT_EQ(listed.pid, 300);
  EXPECT_FALSE(listed.detailed);
  EXPECT_EQ(listed.rss, 1000 * page);
  EXPECT_EQ(listed.path, "");
  EXPECT_TRUE(full.detailed);
  EXPECT_EQ(full.rss, 1200 * page);
  EXPECT_EQ(full.path, "/usr/bin/editor");

  // The same process: its path is kept, statm is read again for the current size.
  put_process(*m, 300, "editor", 500, 1000, 1300, "/usr/bin/moved");
  std::tie(listed, full) = walk(300, &cache);
  EXPECT_EQ(listed.path, "/usr/bin/editor");
  EXPECT_EQ(full.rss, 1300 * page);
  EXPECT_EQ(full.path, "/usr/bin/editor");

  // The pid reused by another process (another start time), or the process running another program
  // (another name): the link is read afresh, with or without details asked.
  put_process(*m, 300, "editor", 900, 1000, 1000, "/usr/bin/other");
  std::tie(listed, full) = walk(300, &cache);
  EXPECT_EQ(listed.path, "");
  EXPECT_EQ(full.path, "/usr/bin/other");
  put_process(*m, 300, "shell", 900, 1000, 1000, "/usr/bin/shell");
  const hw::Proc* p = nullptr;
  std::vector<hw::Proc> all = hw::procs(env, &cache, true);
  ASSERT_NE(p = find_pid(all, 300), nullptr);
  EXPECT_TRUE(p->detailed);
  EXPECT_EQ(p->path, "/usr/bin/shell");

  // No name in stat: the name comes from the path, so the details are read at once.
  put_process(*m, 301, "", 700, 10, 12, "/opt/tool/bin/runner");
  all = hw::procs(env, &cache, false);
  ASSERT_NE(p = find_pid(all, 301), nullptr);
  EXPECT_TRUE(p->detailed);
  EXPECT_EQ(p->name, "runner");
  EXPECT_EQ(p->rss, 12 * page);

  // Without a cache every detail is read afresh.
  std::tie(listed, full) = walk(300, nullptr);
  EXPECT_EQ(listed.path, "");
  EXPECT_EQ(full.path, "/usr/bin/shell");
}

TEST(ProbeCache, WalkWithoutListingStillSeesEveryStartAndEnd) {
  // Between walks with nothing started, /proc is not listed again; a process that starts or ends
  // in between must still show at once.
  hw::ProbeCache probes;
  hw::Env env;
  env.cache = &probes;
  hw::ProcPathCache cache;
  cache.fd_budget = 100000;
  auto has = [](const std::vector<hw::Proc>& v, pid_t pid) {
    for (const hw::Proc& p : v)
      if (p.pid == pid) return true;
    return false;
  };
  EXPECT_TRUE(has(hw::procs(env, &cache, false), ::getpid()));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(has(hw::procs(env, &cache, false), ::getpid()));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    EXPECT_TRUE(has(hw::procs(env, &cache, false), child));
    EXPECT_TRUE(has(hw::procs(env, &cache, false), child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(has(hw::procs(env, &cache, false), child));
    EXPECT_FALSE(has(hw::procs(env, &cache, false), child));
  }
}
