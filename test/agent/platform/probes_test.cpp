// Probes over fixture trees shaped like three machines: an Intel laptop, an AMD desktop and a bare VM.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/platform/hw.h"
#include "agent/platform/mounts.h"
#include "test/agent/platform/fixture_tree.h"

namespace {

// Returns a pointer into `v`, or null when no disk has that name. Callers keep the list in a
// variable for as long as they use the pointer.
const hw::Disk* find_disk(const std::vector<hw::Disk>& v, const std::string& name) {
  for (const hw::Disk& d : v)
    if (d.name == name) return &d;
  return nullptr;
}

// Keeps the order of the probe, so the comparisons below check the order of the mounts as well as
// their names.
std::vector<std::string> mounts_of(const hw::Disk& d) {
  std::vector<std::string> out;
  for (const hw::Fs& f : d.fs) out.push_back(f.mount);
  return out;
}

// Gives every path the same 100 GiB total and 40 GiB used, including paths that a probe should
// leave out. A path missing from the results was then filtered, not lost to a failed statvfs.
// Entries the fixture does not mount have no effect.
std::shared_ptr<FakeMachine> with_fs(const std::string& fixture) {
  auto m = make_machine(fixture);
  for (const char* mount : {"/", "/boot/efi", "/home", "/media/ana/USB STICK", "/var/lib/docker", "/snap/core22/1234",
                            "/home/ana/My Drive", "/proc"})
    m->fs[mount] = {100ull << 30, 40ull << 30};
  return m;
}

}  // namespace

TEST(StaticInfo, DescribesEachMachine) {
  // The expected facts per machine. The bare VM shows the fallbacks: "Linux" for the system's
  // name, empty strings for unknown texts and 0 for unknown frequency limits.
  struct Case {
    const char* fixture;
    const char* os;
    const char* kernel;
    const char* host;
    const char* cpu_model;
    const char* vendor;
    const char* cache;
    // Threads and cores are counted apart. The laptop's cache text lists 1 performance and 2
    // efficiency cores, 3 in all, against 4 threads, so one core runs two threads.
    int threads, cores, packages;
    double fmin, fmax;
    bool vm;
  } cases[] = {
      {"intel_laptop", "Ubuntu 24.04.1 LTS", "Linux 6.8.0-45-generic", "thinkpad", "12th Gen Intel(R) Core(TM) i5-1235U",
       "LENOVO", "L2 1 MB · L3 12 MB · 1 nuclee performanță + 2 eficiență", 4, 3, 1, 400, 4400, false},
      {"amd_desktop", "Debian GNU/Linux 12 (bookworm)", "Linux 6.1.0-26-amd64", "ryzen",
       "AMD Ryzen 7 5800X 8-Core Processor", "ASUS", "L2 512 KB · L3 32 MB", 4, 2, 1, 2200, 4850, false},
      {"bare_vm", "Linux", "", "", "QEMU Virtual CPU version 2.5+", "", "", 2, 2, 2, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto m = make_machine(c.fixture);
    hw::Static s;
    ASSERT_TRUE(hw::init(s, env_of(m)));
    EXPECT_EQ(s.os, c.os);
    EXPECT_EQ(s.kernel, c.kernel);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.cpu_model, c.cpu_model);
    EXPECT_EQ(s.vendor, c.vendor);
    EXPECT_EQ(s.cache, c.cache);
    EXPECT_EQ(s.threads, c.threads);
    EXPECT_EQ(s.cores_phys, c.cores);
    // An assertion, with a cast because size() is unsigned and the table holds an int.
    ASSERT_EQ(static_cast<int>(s.packages.size()), c.packages);
    EXPECT_DOUBLE_EQ(s.fmin_hw, c.fmin);
    EXPECT_DOUBLE_EQ(s.fmax_hw, c.fmax);
    EXPECT_EQ(s.virtual_machine, c.vm);
  }
}

TEST(StaticInfo, PackagesListTheirCpus) {
  auto m = make_machine("bare_vm");
  hw::Static s;
  hw::init(s, env_of(m));
  ASSERT_EQ(s.packages.size(), 2u);
  // Each virtual CPU sits in a package of its own, so the lists must not be merged although both
  // packages have the same model.
  EXPECT_EQ(s.packages[0].cpus, std::vector<int32_t>({0}));
  EXPECT_EQ(s.packages[1].cpus, std::vector<int32_t>({1}));
  EXPECT_EQ(s.packages[1].id, 1);
  EXPECT_EQ(s.packages[1].model, "QEMU Virtual CPU version 2.5+");

  auto l = make_machine("intel_laptop");
  // `s` still holds the VM's values, so this also checks that a second init replaces the board and
  // BIOS texts.
  hw::init(s, env_of(l));
  EXPECT_EQ(s.board, "21AH00BXRI");
  EXPECT_EQ(s.bios, "N3MET18W (1.17 )");
  EXPECT_EQ(s.bios_date, "05/12/2023");
}

TEST(CpuProbe, TicksAndFrequencies) {
  auto m = make_machine("intel_laptop");
  // An offline CPU has no line: it stays an empty slot so positions remain CPU numbers.
  put(*m, "/proc/stat", "cpu  1 2 3 4\ncpu0 10 1 5 100 4 2 1 3 0 0\ncpu2 7 0 3 50\nintr 5\n");
  // The summary line "cpu" gives no entry. Slots run up to the highest CPU number seen, 2, which
  // makes three.
  std::vector<hw::CpuTicks> t = hw::cpu_times(env_of(m));
  ASSERT_EQ(t.size(), 3u);
  // Busy is user, nice, system, irq, softirq and steal: 10 + 1 + 5 + 2 + 1 + 3 = 22. Idle (100)
  // and iowait (4) count only towards the total, 126.
  EXPECT_EQ(t[0].busy, 10u + 1 + 5 + 2 + 1 + 3);
  EXPECT_EQ(t[0].total, t[0].busy + 100 + 4);
  EXPECT_EQ(t[1].total, 0u);
  // The line of cpu2 stops after the fourth column, as on old kernels. The missing columns count
  // as 0, so busy is 7 + 0 + 3 = 10 and the total 60.
  EXPECT_EQ(t[2].busy, 10u);
  EXPECT_EQ(t[2].total, 60u);

  std::vector<double> f = hw::cpu_freqs_mhz(4, env_of(m));
  ASSERT_EQ(f.size(), 4u);
  EXPECT_DOUBLE_EQ(f[0], 1200);
  EXPECT_DOUBLE_EQ(f[1], 2600);
  EXPECT_DOUBLE_EQ(f[2], 900);
  // The caller asked for four CPUs, so one without a reading still gets its slot; leaving it out
  // would shift the numbers of those after it.
  EXPECT_TRUE(std::isnan(f[3]));
  // Without cpufreq (virtual machines) the "cpu MHz" lines of cpuinfo stand in; without those, NaN.
  auto vm = make_machine("bare_vm");
  for (double x : hw::cpu_freqs_mhz(2, env_of(vm))) EXPECT_DOUBLE_EQ(x, 2400);
  put(*vm, "/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 3100.500\n\nprocessor\t: 1\n");
  std::vector<double> g = hw::cpu_freqs_mhz(2, env_of(vm));
  EXPECT_DOUBLE_EQ(g[0], 3100.5);
  // The second processor has no "cpu MHz" line, and the 3100.5 of the first must not carry over to
  // it.
  EXPECT_TRUE(std::isnan(g[1]));
  put(*vm, "/proc/cpuinfo", "processor\t: 0\n");
  for (double x : hw::cpu_freqs_mhz(2, env_of(vm))) EXPECT_TRUE(std::isnan(x));
}

TEST(MemProbe, ReadsFieldsByName) {
  auto m = make_machine("intel_laptop");
  hw::Mem mem = hw::mem(env_of(m));
  EXPECT_EQ(mem.total, 16000000ull * 1024);
  EXPECT_EQ(mem.avail, 8000000ull * 1024);
  // Used is total minus available, 16000000 - 8000000 kB, not total minus free, which would count
  // the cache as used.
  EXPECT_EQ(mem.used, 8000000ull * 1024);
  EXPECT_EQ(mem.cached, 5100000ull * 1024);
  EXPECT_EQ(mem.free, 2000000ull * 1024);
  EXPECT_EQ(mem.swap_used, 0u);
  EXPECT_EQ(mem.compressed, 10000ull * 1024);
  // An old kernel without MemAvailable, fields in another order.
  put(*m, "/proc/meminfo", "Cached: 300 kB\nMemFree: 100 kB\nMemTotal: 1000 kB\nBuffers: 50 kB\nSwapTotal: 10 kB\nSwapFree: 4 kB\n");
  mem = hw::mem(env_of(m));
  // Available is estimated here as free + buffers + cached: 100 + 50 + 300 = 450 kB.
  EXPECT_EQ(mem.avail, 450ull * 1024);
  // 10 kB of swap less the 4 kB still free.
  EXPECT_EQ(mem.swap_used, 6ull * 1024);
  put(*m, "/proc/meminfo", "garbage\n");
  mem = hw::mem(env_of(m));
  EXPECT_EQ(mem.total, 0u);
}

TEST(DiskProbe, LaptopNvmeWithRootAndEfi) {
  auto m = with_fs("intel_laptop");
  std::vector<hw::Disk> d = hw::disks(true, env_of(m));
  ASSERT_EQ(d.size(), 1u);  // the loop device of a snap is not a disk
  EXPECT_EQ(d[0].name, "nvme0n1");
  EXPECT_EQ(d[0].model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(d[0].type, "SSD NVMe");
  // The kernel counts in sectors of 512 bytes whatever the drive's own sector size, here and in
  // the transfer counters below. 1953525168 sectors are 1000204886016 bytes, the drive's 1 TB.
  EXPECT_EQ(d[0].size, 1953525168ull * 512);
  EXPECT_TRUE(d[0].has_stats);
  EXPECT_EQ(d[0].read_ops, 10000u);
  EXPECT_EQ(d[0].read_bytes, 2000000ull * 512);
  EXPECT_EQ(d[0].write_ops, 20000u);
  EXPECT_EQ(d[0].write_bytes, 4000000ull * 512);
  EXPECT_DOUBLE_EQ(d[0].busy_s, 12.0);
  EXPECT_DOUBLE_EQ(d[0].temp, 41.85);
  EXPECT_EQ(mounts_of(d[0]), std::vector<std::string>({"/", "/boot/efi"}));
  EXPECT_EQ(d[0].fs[0].dev, "/dev/nvme0n1p2");
  EXPECT_EQ(d[0].fs[0].fstype, "ext4");
  EXPECT_EQ(d[0].fs[0].total, 100ull << 30);
  EXPECT_EQ(d[0].fs[0].used, 40ull << 30);
}

TEST(DiskProbe, DesktopHddUsbAndDeviceMapper) {
  auto m = with_fs("amd_desktop");
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  ASSERT_EQ(d.size(), 2u);
  const hw::Disk* sda = find_disk(d, "sda");
  const hw::Disk* sdb = find_disk(d, "sdb");
  // Both pointers are followed below, so a missing disk has to end the test here.
  ASSERT_TRUE(sda && sdb);
  EXPECT_EQ(sda->type, "HDD");
  EXPECT_DOUBLE_EQ(sda->temp, 38.0);
  // /home lives on an LVM volume over sda3; the docker bind mount of the root is not listed again.
  EXPECT_EQ(mounts_of(*sda), std::vector<std::string>({"/", "/home"}));
  EXPECT_EQ(sdb->type, "USB");
  EXPECT_EQ(sdb->model, "Ultra Fit");
  // A drive without a sensor reports NaN, as 0 would read as a real temperature.
  EXPECT_TRUE(std::isnan(sdb->temp));
  EXPECT_EQ(mounts_of(*sdb), std::vector<std::string>({"/media/ana/USB STICK"}));
}

TEST(DiskProbe, BareVmWithoutSys) {
  auto m = with_fs("bare_vm");
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, "vda");
  // With no model to read from sysfs, the kernel's name of the disk stands in.
  EXPECT_EQ(d[0].model, "vda");
  EXPECT_EQ(mounts_of(d[0]), std::vector<std::string>({"/"}));
  // A file system that statvfs cannot read is left out.
  m->fs.clear();
  d = hw::disks(false, env_of(m));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].fs.empty());
}

TEST(DiskProbe, UnknownDeviceBecomesVolume) {
  auto m = with_fs("bare_vm");
  put(*m, "/proc/self/mountinfo",
      "20 1 252:1 / / rw - ext4 /dev/vda1 rw\n21 20 0:50 / /data rw - btrfs /dev/mystery rw\n");
  m->fs["/data"] = {10, 5};
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  ASSERT_EQ(d.size(), 2u);
  // A mount whose device matches no known disk gets an entry of its own: the name comes from
  // /dev/mystery, the model from the mount point /data, and the size from the file system's total,
  // 10. It comes after the real disks.
  EXPECT_EQ(d[1].name, "mystery");
  EXPECT_EQ(d[1].type, "Volum");
  EXPECT_EQ(d[1].model, "data");
  EXPECT_FALSE(d[1].has_stats);
  EXPECT_EQ(d[1].size, 10u);
}

// Two file systems mounted on one path: only the one on top is there, and one path gives one
// file system (Prometheus refuses a scrape with a repeated series).
TEST(DiskProbe, OneFileSystemPerMountPoint) {
  auto m = with_fs("bare_vm");
  put(*m, "/proc/self/mountinfo",
      "20 1 252:1 / / rw - ext4 /dev/vda1 rw\n"
      "21 20 0:50 /@a /data rw - btrfs /dev/vdb1 rw\n"
      "22 20 0:51 /@b /data rw - btrfs /dev/vdb1 rw\n"
      "23 20 0:52 / /data rw - btrfs /dev/vdc1 rw\n");
  m->fs["/data"] = {10, 5};
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  std::vector<std::string> devs;
  // Searches all the disks, because the three mounts name two different devices and a leftover
  // could hang under either one.
  for (const hw::Disk& k : d)
    for (const hw::Fs& f : k.fs)
      if (f.mount == "/data") devs.push_back(f.dev);
  // The last line of the mount table is the mount on top, so /dev/vdc1 hides the two before it.
  EXPECT_EQ(devs, std::vector<std::string>({"/dev/vdc1"}));
}

TEST(Mountinfo, EscapesOptionalFieldsAndJunk) {
  std::vector<hw::MountEntry> e = hw::parse_mountinfo(
      "36 35 98:0 /mnt1 /mnt/a\\040b\\134c rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
      "broken line\n"
      "37 35 8:1 / /x rw - \n"
      "38 35 8:2 / /y rw no-separator\n");
  // The line with nothing after the " - " separator is kept, with empty fields; the one too short
  // and the one without a separator are dropped.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].major, 98u);
  // The kernel writes blanks and backslashes in paths as octal escapes, \040 and \134. They must
  // be decoded, or the path would not match the real mount.
  EXPECT_EQ(e[0].mount, "/mnt/a b\\c");
  // The number of optional fields varies (two on this line, none on the next), so the type can be
  // found only by looking for the separator, not by counting columns.
  EXPECT_EQ(e[0].fstype, "ext3");
  EXPECT_EQ(e[0].dev, "/dev/root");
  EXPECT_EQ(e[1].mount, "/x");
  EXPECT_EQ(e[1].dev, "");
}

TEST(NetProbe, PhysicalInterfacesOnly) {
  auto m = make_machine("amd_desktop");
  // One entry per address, as getifaddrs gives them: interface, IPv4 text, up flag. An empty text
  // stands for an entry without an IPv4 address and must not show up among the addresses.
  m->addrs = {{"lo", "127.0.0.1", true},   {"enp5s0", "", true},           {"enp5s0", "192.168.1.20", true},
              {"enp5s0", "10.0.0.2", true}, {"veth1a2b3c", "172.17.0.1", true}, {"enp6s0", "", false}};
  std::vector<hw::Net> n = hw::nets(env_of(m));
  ASSERT_EQ(n.size(), 2u);  // enp7s0 never carried a byte and is down; lo and veth are virtual
  EXPECT_EQ(n[0].name, "enp5s0");
  EXPECT_EQ(n[0].kind, "ethernet");
  // Above 4294967295, so a counter cut to 32 bits would fail here.
  EXPECT_EQ(n[0].rx_total, 5000000000u);
  EXPECT_EQ(n[0].tx_total, 300000000u);
  EXPECT_TRUE(n[0].up);
  EXPECT_DOUBLE_EQ(n[0].speed_mbps, 1000);
  EXPECT_EQ(n[0].ips, std::vector<std::string>({"192.168.1.20", "10.0.0.2"}));
  EXPECT_EQ(n[1].name, "enp6s0");
  EXPECT_FALSE(n[1].up);
  // 0 stands for an unknown speed, on a link that is down and on the wireless one below.
  EXPECT_DOUBLE_EQ(n[1].speed_mbps, 0);

  auto l = make_machine("intel_laptop");
  l->addrs = {{"wlp0s20f3", "192.168.0.105", true}};
  n = hw::nets(env_of(l));
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, "wifi");
  EXPECT_TRUE(n[0].up);
  EXPECT_DOUBLE_EQ(n[0].speed_mbps, 0);
  // Up but without an IPv4 address does not count as up.
  l->addrs = {{"wlp0s20f3", "", true}};
  EXPECT_FALSE(hw::nets(env_of(l))[0].up);

  auto vm = make_machine("bare_vm");
  n = hw::nets(env_of(vm));
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].name, "eth0");
  EXPECT_EQ(n[0].rx_total, 123456u);
  EXPECT_EQ(n[0].tx_total, 654321u);
}

TEST(GpuProbe, AmdDiscreteAndIntelIntegrated) {
  auto a = make_machine("amd_desktop");
  std::vector<hw::Gpu> g = hw::gpus(true, env_of(a));
  ASSERT_EQ(g.size(), 2u);  // and the processor's own graphics
  EXPECT_EQ(g[0].vendor, "amd");
  EXPECT_EQ(g[0].name, "AMD Radeon [73bf]");
  EXPECT_FALSE(g[0].integrated);
  EXPECT_DOUBLE_EQ(g[0].util, 37);
  EXPECT_DOUBLE_EQ(g[0].temp, 52);
  EXPECT_DOUBLE_EQ(g[0].power_w, 45);
  // In bytes: 16368 MiB in total, and the 1073741824 used below are 1 GiB.
  EXPECT_EQ(g[0].vram_total, 17163091968u);
  EXPECT_EQ(g[0].vram_used, 1073741824u);

  auto l = make_machine("intel_laptop");
  g = hw::gpus(false, env_of(l));
  ASSERT_EQ(g.size(), 2u);  // and an Arc card
  EXPECT_EQ(g[0].vendor, "intel");
  EXPECT_TRUE(g[0].integrated);
  // These sensors are absent, not at zero, so the readings must be NaN.
  EXPECT_TRUE(std::isnan(g[0].util));
  EXPECT_TRUE(std::isnan(g[0].temp));
  EXPECT_TRUE(hw::gpus(false, env_of(make_machine("bare_vm"))).empty());
}

TEST(ProcProbe, StatFieldsNamesAndPaths) {
  auto m = make_machine("bare_vm");
  add_process(*m, 1, "systemd", 300, 100, 2000, "/usr/lib/systemd/systemd");
  // The name holds a space and parentheses, the characters that delimit it in stat. It has to be
  // read up to the last ")", or the columns after it would shift.
  add_process(*m, 4242, "Web Content (x)", 1000, 50, 100000, "/usr/lib/firefox/firefox");
  add_process(*m, 77, "kworker/0:1", 5, 5, 0, "");
  // Neither of these two may give a process: the first has no closing parenthesis, and "self" is
  // not a number.
  put(*m, "/proc/88/stat", "88 (broken");
  put(*m, "/proc/self/stat", "1 (self) S");
  std::vector<hw::Proc> p = hw::procs(env_of(m));
  ASSERT_EQ(p.size(), 3u);
  // The probe promises no order, so sorting by pid makes the indexes below fixed: 1, 77, 4242.
  std::sort(p.begin(), p.end(), [](const hw::Proc& a, const hw::Proc& b) { return a.pid < b.pid; });
  // Taken from the machine running the test, because the probe converts with the same values. At
  // 100 ticks a second, 300 + 100 ticks are 4 s.
  long tick = sysconf(_SC_CLK_TCK), page = sysconf(_SC_PAGESIZE);
  EXPECT_EQ(p[0].name, "systemd");
  EXPECT_EQ(p[0].path, "/usr/lib/systemd/systemd");
  EXPECT_DOUBLE_EQ(p[0].cpu_s, 400.0 / static_cast<double>(tick));
  EXPECT_EQ(p[0].rss, 2000u * static_cast<uint64_t>(page));
  EXPECT_EQ(p[1].pid, 77);
  // A kernel thread has no executable link; it stays in the list with an empty path.
  EXPECT_EQ(p[1].path, "");
  EXPECT_EQ(p[2].name, "Web Content (x)");
  EXPECT_DOUBLE_EQ(p[2].cpu_s, 1050.0 / static_cast<double>(tick));
}

TEST(TempProbe, GroupsSocketsAndCriticals) {
  auto l = make_machine("intel_laptop");
  std::vector<hw::Temp> t = hw::temps(env_of(l));
  // acpitz, nvme composite, four coretemp sensors, the battery (the thinkpad sensor reads -273 °C),
  // sorted by name.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0].group, "Baterie");
  EXPECT_EQ(t[0].label, "BAT0");
  // -1 marks a sensor that belongs to no processor socket.
  EXPECT_EQ(t[0].sock, -1);
  EXPECT_EQ(t[1].label, "Core 0");
  EXPECT_EQ(t[4].group, "CPU");
  EXPECT_EQ(t[4].label, "Package id 0");
  EXPECT_DOUBLE_EQ(t[4].temp, 64);
  EXPECT_DOUBLE_EQ(t[4].crit, 100);
  EXPECT_EQ(t[4].sock, 0);
  EXPECT_EQ(t[5].group, "SSD");
  EXPECT_EQ(t[5].label, "Samsung SSD 980 PRO 1TB");
  EXPECT_DOUBLE_EQ(t[5].temp, 41.85);
  EXPECT_EQ(t[6].group, "SoC");
  // Last because the order is by byte value, which puts capitals before small letters.
  EXPECT_EQ(t[6].label, "acpitz");

  auto a = make_machine("amd_desktop");
  t = hw::temps(env_of(a));
  std::vector<std::string> labels;
  for (const hw::Temp& x : t) labels.push_back(x.group + ":" + x.label);
  // Tctl is dropped where Tdie exists (it carries an offset on some Ryzen parts).
  EXPECT_EQ(labels, std::vector<std::string>({"CPU:Tccd1", "CPU:Tdie", "SSD:WDC WD40EFRX-68N", "SoC:amdgpu edge",
                                              "SoC:nct6798 SYSTIN"}));
  EXPECT_DOUBLE_EQ(t[1].temp, 65.25);
  // 0 means that the sensor gives no critical limit.
  EXPECT_DOUBLE_EQ(t[1].crit, 0);
  EXPECT_DOUBLE_EQ(t[2].crit, 60);
  EXPECT_TRUE(hw::temps(env_of(make_machine("bare_vm"))).empty());
}

TEST(TempProbe, SensorsOutsideTheRangeAreIgnored) {
  auto l = make_machine("intel_laptop");
  put(*l, "/sys/class/hwmon/hwmon4/temp1_input", "130000");
  put(*l, "/sys/class/hwmon/hwmon4/temp2_input", "-20000");
  // Just inside the upper limit of 130 °C. Both limits are themselves excluded, so 130 and -20
  // drop out and two of the four processor sensors remain: this one and the untouched one.
  put(*l, "/sys/class/hwmon/hwmon4/temp3_input", "129999");
  int cpu = 0;
  for (const hw::Temp& t : hw::temps(env_of(l)))
    if (t.group == "CPU") ++cpu;
  EXPECT_EQ(cpu, 2);
}

TEST(TempNote, ExplainsMissingProcessorSensors) {
  hw::Static s;
  std::vector<hw::Temp> none;
  std::vector<hw::Temp> cpu = {{"CPU", "Tdie", 50, 0, 0}};
  // One processor reading is enough to make the note empty.
  EXPECT_EQ(hw::temps_note(s, cpu), "");
  std::string driver = hw::temps_note(s, none);
  // Looks for the driver's name alone, so the rest of the sentence can be reworded without
  // breaking the test.
  EXPECT_NE(driver.find("coretemp"), std::string::npos);
  s.virtual_machine = true;
  std::string vm = hw::temps_note(s, none);
  EXPECT_NE(vm.find("mașină virtuală"), std::string::npos);
  EXPECT_NE(vm, driver);
}

TEST(FanProbe, ReadsEveryFanInput) {
  std::vector<hw::Fan> f = hw::fans(env_of(make_machine("amd_desktop")));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].label, "nct6798 fan1");
  // A fan standing still is a valid reading and stays in the list. Having no label of its own, it
  // is named after its chip and channel, unlike CPU_FAN.
  EXPECT_DOUBLE_EQ(f[0].rpm, 0);
  EXPECT_EQ(f[1].label, "CPU_FAN");
  EXPECT_DOUBLE_EQ(f[1].rpm, 1150);
  EXPECT_EQ(f[2].label, "amdgpu fan1");
}

TEST(BatteryProbe, InternalBatteryOnly) {
  auto l = make_machine("intel_laptop");
  std::vector<hw::Battery> b = hw::batteries(env_of(l));
  ASSERT_EQ(b.size(), 1u);  // the wireless mouse is not the computer's battery
  EXPECT_DOUBLE_EQ(b[0].pct, 87);
  EXPECT_EQ(b[0].status, "pe baterie");
  EXPECT_DOUBLE_EQ(b[0].health, 90);
  EXPECT_DOUBLE_EQ(b[0].power_w, 7.5);
  // How the kernel's status and the mains adapter combine into the text shown. "Unknown" decides
  // nothing by itself, so there the adapter's online flag chooses between mains and battery.
  struct Case {
    const char* status;
    const char* online;
    const char* want;
  } cases[] = {{"Charging", "1", "se încarcă"}, {"Full", "1", "în priză"}, {"Not charging", "1", "în priză"},
               {"Unknown", "1", "în priză"},    {"Unknown", "0", "pe baterie"}};
  for (const Case& c : cases) {
    put(*l, "/sys/class/power_supply/BAT0/status", c.status);
    put(*l, "/sys/class/power_supply/AC/online", c.online);
    EXPECT_EQ(hw::batteries(env_of(l))[0].status, c.want) << c.status;
  }
  // Charge-based battery without a capacity file or power reading.
  put(*l, "/sys/class/power_supply/BAT0/capacity", "");
  ::unlink((l->root + "/sys/class/power_supply/BAT0/capacity").c_str());
  ::unlink((l->root + "/sys/class/power_supply/BAT0/energy_full").c_str());
  ::unlink((l->root + "/sys/class/power_supply/BAT0/power_now").c_str());
  // With the capacity file gone, the percentage has to be worked out from the charge: 1000000 /
  // 4000000 = 25 %.
  put(*l, "/sys/class/power_supply/BAT0/charge_full", "4000000");
  put(*l, "/sys/class/power_supply/BAT0/charge_now", "1000000");
  b = hw::batteries(env_of(l));
  EXPECT_DOUBLE_EQ(b[0].pct, 25);
  EXPECT_TRUE(std::isnan(b[0].power_w));
  EXPECT_TRUE(hw::batteries(env_of(make_machine("amd_desktop"))).empty());
}

TEST(RaplProbe, PowerIsARateBetweenTwoCalls) {
  auto a = make_machine("amd_desktop");
  hw::RaplMemo memo;
  hw::Env env = env_of(a);
  // The first call has nothing to compare with: it stores the counter and the time in `memo` and
  // returns NaN.
  EXPECT_TRUE(std::isnan(hw::cpu_power_w(memo, env)));
  // The fake clock is moved by hand, so the interval is exactly 2 s and the test need not sleep.
  a->steady += 2;
  put(*a, "/sys/class/powercap/intel-rapl:0/energy_uj", "91000000");  // 90 J in 2 s
  EXPECT_DOUBLE_EQ(hw::cpu_power_w(memo, env), 45);
  a->steady += 1;
  // The counter wrapped at its range: 65532610987 - 91000000 + 9000000 µJ.
  put(*a, "/sys/class/powercap/intel-rapl:0/energy_uj", "9000000");
  // The wrap adds the counter's range to the difference: 65450610987 µJ in 1 s, about 65450.6 W. A
  // plain subtraction would give a negative power. The tolerance allows for rounding in the
  // division.
  EXPECT_NEAR(hw::cpu_power_w(memo, env), (65532610987.0 - 91000000 + 9000000) / 1e6, 1e-6);
  // No readable counter (root-only on current kernels): no power.
  auto l = make_machine("intel_laptop");
  // Each machine needs a memo of its own, since a stored counter means nothing against another
  // machine's.
  hw::RaplMemo m2;
  hw::cpu_power_w(m2, env_of(l));
  l->steady += 1;
  EXPECT_TRUE(std::isnan(hw::cpu_power_w(m2, env_of(l))));
  // The flag tells a counter that exists but may not be read from a machine that has none, which
  // the VM checks below.
  EXPECT_TRUE(m2.denied);
  EXPECT_FALSE(memo.denied);
  // No package zone at all is not a refusal.
  hw::RaplMemo m3;
  hw::cpu_power_w(m3, env_of(make_machine("bare_vm")));
  EXPECT_FALSE(m3.denied);
}

TEST(UptimeProbe, WholeSeconds) {
  EXPECT_DOUBLE_EQ(hw::uptime_s(env_of(make_machine("intel_laptop"))), 12345);
  auto m = make_machine("bare_vm");
  put(*m, "/proc/uptime", "");
  // An empty file gives 0 rather than NaN, unlike most of the sensor readings above.
  EXPECT_DOUBLE_EQ(hw::uptime_s(env_of(m)), 0);
}

TEST(SelfUsage, ReadsThisProcess) {
  // Reads the running test itself, not a fixture, so only bounds can be checked. A live process
  // has resident memory, but its processor time may still round to 0.
  EXPECT_GT(hw::self_rss(), 0u);
  EXPECT_GE(hw::self_cpu_s(), 0.0);
}
