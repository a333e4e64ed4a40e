// Values only Linux gives: load, pressure, memory details, frequency policy, drive firmware and
// links, graphics cards without the management library, sensors by name, pooled file systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "agent/platform/hw.h"
#include "agent/platform/mounts.h"
#include "test/agent/platform/fixture_tree.h"

namespace {

// The result points into `v`, so the list must be kept in a variable that outlives it; a temporary
// would leave the pointer dangling.
const hw::Disk* find_disk(const std::vector<hw::Disk>& v, const std::string& name) {
  for (const hw::Disk& d : v)
    if (d.name == name) return &d;
  return nullptr;
}

}  // namespace

TEST(LoadProbe, ThreeAveragesOrNaN) {
  auto a = make_machine("amd_desktop");
  std::array<double, 3> l = hw::load_avg(env_of(a));
  EXPECT_DOUBLE_EQ(l[0], 1.5);
  EXPECT_DOUBLE_EQ(l[1], 0.75);
  EXPECT_DOUBLE_EQ(l[2], 0.25);
  // NaN is needed to tell "no reading" from an idle machine, whose load really is 0. The garbage
  // text below checks the same for a file that exists but cannot be parsed.
  for (double x : hw::load_avg(env_of(make_machine("bare_vm")))) EXPECT_TRUE(std::isnan(x));
  put(*a, "/proc/loadavg", "garbage\n");
  EXPECT_TRUE(std::isnan(hw::load_avg(env_of(a))[0]));
}

TEST(PressureProbe, SomeAndFullPerResource) {
  hw::Pressure p = hw::pressure(env_of(make_machine("amd_desktop")));
  ASSERT_TRUE(p.present);
  // The three slots hold the 10, 60 and 300 second averages in that order, so index 2 is the
  // longest window.
  EXPECT_DOUBLE_EQ(p.cpu.some[0], 1.5);
  EXPECT_DOUBLE_EQ(p.cpu.some[2], 0.2);
  EXPECT_TRUE(p.cpu.has_full);
  EXPECT_DOUBLE_EQ(p.mem.full[0], 0.05);
  EXPECT_DOUBLE_EQ(p.io.some[0], 12.25);
  EXPECT_DOUBLE_EQ(p.io.full[1], 3.5);
  // A kernel without PSI: nothing present.
  EXPECT_FALSE(hw::pressure(env_of(make_machine("intel_laptop"))).present);
  // Kernels before 5.13 have no "full" line for the processor.
  hw::PsiResource r = hw::parse_pressure("some avg10=0.50 avg60=0.25 avg300=0.00 total=10\n");
  EXPECT_TRUE(r.present);
  EXPECT_FALSE(r.has_full);
  EXPECT_DOUBLE_EQ(r.some[1], 0.25);
  // A value that is not a number makes the whole resource absent, rather than present with zeros.
  EXPECT_FALSE(hw::parse_pressure("some avg10=x\n").present);
}

TEST(MemProbe, BuffersSharedReclaimableDirty) {
  hw::Mem a = hw::mem(env_of(make_machine("amd_desktop")));
  // The kernel's "kB" means 1024 bytes and the probe reports bytes, so 200000 kB must come out as
  // 204800000.
  EXPECT_EQ(a.buffers, 200000ull * 1024);
  EXPECT_EQ(a.shmem, 150000ull * 1024);
  EXPECT_EQ(a.reclaimable, 250000ull * 1024);  // KReclaimable where the kernel has it
  EXPECT_EQ(a.dirty, 1200ull * 1024);
  hw::Mem l = hw::mem(env_of(make_machine("intel_laptop")));
  EXPECT_EQ(l.reclaimable, 300000ull * 1024);  // else SReclaimable
  EXPECT_EQ(l.dirty, 64ull * 1024);
}

TEST(CpuPolicyProbe, GovernorPreferenceBoostAndDriver) {
  // One row per machine. `pstate` joins the driver's name with its mode, and the bare VM shows
  // that missing policy files give empty strings and no boost, not a failure.
  struct Case {
    const char* fixture;
    const char* gov;
    const char* epp;
    bool boost;
    const char* pstate;
  } cases[] = {
      {"amd_desktop", "powersave", "balance_performance", true, "amd-pstate-epp active"},
      {"intel_laptop", "powersave", "balance_power", false, "intel_pstate active"},  // no_turbo = 1
      {"bare_vm", "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    hw::CpuPolicy p = hw::cpu_policy(env_of(make_machine(c.fixture)));
    EXPECT_EQ(p.gov, c.gov);
    EXPECT_EQ(p.epp, c.epp);
    EXPECT_EQ(p.boost, c.boost);
    EXPECT_EQ(p.pstate, c.pstate);
  }
  // acpi-cpufreq leaves amd_pstate/status at "disable": the mode is not the driver's.
  auto a = make_machine("amd_desktop");
  put(*a, "/sys/devices/system/cpu/cpu0/cpufreq/scaling_driver", "acpi-cpufreq\n");
  put(*a, "/sys/devices/system/cpu/amd_pstate/status", "disable\n");
  // The unchanged desktop reported boost as on in the table above, so it is this 0 that must turn
  // it off. The switch has the opposite sense of Intel's no_turbo, where 1 means off.
  put(*a, "/sys/devices/system/cpu/cpufreq/boost", "0\n");
  hw::CpuPolicy p = hw::cpu_policy(env_of(a));
  EXPECT_EQ(p.pstate, "acpi-cpufreq");
  EXPECT_FALSE(p.boost);
}

// The cache size of cpuinfo names no level, so the text says just "Cache" where sysfs would give
// L2 and L3. 16384 KB / 1024 gives the 16 MB.
TEST(StaticInfo, CacheFromCpuinfoWithoutSysfs) {
  auto vm = make_machine("bare_vm");
  put(*vm, "/proc/cpuinfo", "processor\t: 0\nmodel name\t: QEMU Virtual CPU\ncache size\t: 16384 KB\n\n");
  hw::Static s;
  hw::init(s, env_of(vm));
  EXPECT_EQ(s.cache, "Cache 16 MB");
}

TEST(DiskProbe, FirmwareLinksAndServiceTimes) {
  auto a = make_machine("amd_desktop");
  auto l = make_machine("intel_laptop");
  // Both lists must live to the end of the test, because the table rows and the disk pointers
  // below refer into them.
  std::vector<hw::Disk> da = hw::disks(true, env_of(a)), dl = hw::disks(true, env_of(l));
  struct Case {
    const std::vector<hw::Disk>* list;
    const char* name;
    const char* fw;
    const char* link;
  } cases[] = {
      {&dl, "nvme0n1", "5B2QGXA7", "PCIe 4.0 x4"},
      {&da, "sda", "0A82", "SATA 6.0 Gbps"},
      {&da, "sdb", "", "USB 5 Gbps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hw::Disk* d = find_disk(*c.list, c.name);
    // Stops the test before a null pointer is followed when a disk is missing from the list.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fw, c.fw);
    EXPECT_EQ(d->link, c.link);
  }
  // The first table row has already asserted that this disk exists, so the pointer is used without
  // a second check.
  const hw::Disk* nvme = find_disk(dl, "nvme0n1");
  EXPECT_EQ(nvme->read_ms, 3000u);
  EXPECT_EQ(nvme->write_ms, 9000u);
}

TEST(FsUsage, ReservedBlocksAreNeitherUsedNorFree) {
  auto m = make_machine("bare_vm");
  m->fs["/"] = {1000, 200};
  // Without this entry the fake would answer total minus used, 800, and the reserve could not be
  // seen. With it 200 + 750 = 950, and the missing 50 must show up in neither figure.
  m->fs_avail["/"] = 750;  // 50 blocks kept for root
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].fs.size(), 1u);
  EXPECT_EQ(d[0].fs[0].total, 1000u);
  EXPECT_EQ(d[0].fs[0].used, 200u);
  EXPECT_EQ(d[0].fs[0].avail, 750u);
}

TEST(DiskProbe, PooledFileSystemsWithoutADevice) {
  auto m = make_machine("bare_vm");
  put(*m, "/proc/self/mountinfo",
      "20 1 252:1 / / rw - ext4 /dev/vda1 rw\n"
      "30 20 0:60 / /tank rw - zfs tank rw\n"
      "31 30 0:61 / /tank/home rw - zfs tank/home rw\n"
      "32 30 0:62 / /tank/vm rw - zfs tank/vm rw\n"
      "40 20 0:70 / /data rw - bcachefs /dev/vdb:/dev/vdc rw\n"
      "50 20 0:80 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "51 20 0:81 / /run rw - tmpfs tmpfs rw\n");
  m->fs["/"] = {1000, 100};
  // Each of the three datasets has 500 free (600 - 100, 800 - 300, 550 - 50), and it is the same
  // space. The pool must therefore add up the used bytes but take the free bytes once.
  m->fs["/tank"] = {600, 100};  // a dataset's size is its own data plus the pool's free space
  m->fs["/tank/home"] = {800, 300};
  m->fs["/tank/vm"] = {550, 50};
  m->fs["/data"] = {400, 100};
  // The network and memory file systems get sizes too, so their absence from the result comes from
  // the probe's choice and not from a failed statvfs.
  m->fs["/mnt/nas"] = {1, 1};
  m->fs["/run"] = {1, 1};
  std::vector<hw::Disk> d = hw::disks(false, env_of(m));
  std::vector<std::string> mounts;
  const hw::Fs* tank = nullptr;
  for (const hw::Disk& x : d)
    for (const hw::Fs& f : x.fs) {
      mounts.push_back(f.mount);
      // Points into `d`, which is not changed after this loop.
      if (f.mount == "/tank") tank = &f;
    }
  // The child datasets fold into the mount of their pool, and the order of the mount table is
  // kept.
  EXPECT_EQ(mounts, std::vector<std::string>({"/", "/tank", "/data"}));
  ASSERT_TRUE(tank);
  EXPECT_EQ(tank->dev, "tank");
  // 100 + 300 + 50.
  EXPECT_EQ(tank->used, 450u);  // the three datasets
  EXPECT_EQ(tank->avail, 500u);
  const hw::Disk* pool = find_disk(d, "tank");
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->type, "Volum");
  // The source is "/dev/vdb:/dev/vdc"; the part before the colon, without its directory, gives the
  // name.
  EXPECT_TRUE(find_disk(d, "vdb"));  // bcachefs: named after its first member
}

TEST(GpuProbe, IntegratedOrDiscreteFromReliableSources) {
  // An APU next to a discrete Radeon; both name a VRAM vendor, the metrics table layout tells them apart.
  std::vector<hw::Gpu> a = hw::gpus(true, env_of(make_machine("amd_desktop")));
  // An assertion and not an expectation, because the lines below index both cards. The card at
  // 03:00.0 comes first and the APU second.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].integrated);
  EXPECT_EQ(a[0].bus, "03:00.0");
  EXPECT_EQ(a[0].driver, "amdgpu");
  EXPECT_TRUE(a[1].integrated);
  // With no marketing name to read, the name is built from the vendor and the PCI device id.
  EXPECT_EQ(a[1].name, "AMD Radeon [164e]");
  EXPECT_DOUBLE_EQ(a[1].temp, 47);
  EXPECT_EQ(a[1].vram_total, 536870912u);
  // Intel graphics of the processor (00:02.0) and an Arc card on a bus of its own.
  std::vector<hw::Gpu> l = hw::gpus(true, env_of(make_machine("intel_laptop")));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].integrated);
  EXPECT_FALSE(l[1].integrated);
  EXPECT_EQ(l[1].name, "Intel Graphics [5693]");
  EXPECT_DOUBLE_EQ(l[1].power_w, 9.5);
  EXPECT_DOUBLE_EQ(l[1].temp, 51);
}

TEST(GpuProbe, AmdWithoutMetricsAsksKfdTopology) {
  auto m = make_machine("amd_desktop");
  std::string card1 = m->root + "/sys/class/drm/card1/device/gpu_metrics";
  std::string card0 = m->root + "/sys/class/drm/card0/device/gpu_metrics";
  // With these files in place the probe could decide from the metrics and never ask the topology.
  // Asserting the result also proves that the fixture had them.
  ASSERT_EQ(::unlink(card0.c_str()), 0);
  ASSERT_EQ(::unlink(card1.c_str()), 0);
  // Node 1: the APU at 12:00.0 (location 0x1200) holds processor cores; node 2: the card at 03:00.0.
  put(*m, "/sys/class/kfd/kfd/topology/nodes/0/properties", "cpu_cores_count 16\nsimd_count 0\nlocation_id 0\n");
  put(*m, "/sys/class/kfd/kfd/topology/nodes/1/properties",
      "cpu_cores_count 16\nsimd_count 24\nlocation_id 4608\ndomain 0\n");
  // The location holds the bus in its high byte: 768 is 0x300, so bus 03, device 00, function 0.
  // No processor cores on the node means a discrete card.
  put(*m, "/sys/class/kfd/kfd/topology/nodes/2/properties",
      "cpu_cores_count 0\nsimd_count 120\nlocation_id 768\ndomain 0\n");
  std::vector<hw::Gpu> g = hw::gpus(false, env_of(m));
  ASSERT_EQ(g.size(), 2u);
  EXPECT_FALSE(g[0].integrated);
  EXPECT_TRUE(g[1].integrated);
}

TEST(GpuProbe, NvidiaCardFromDrmAndHwmon) {
  auto m = make_machine("bare_vm");
  put(*m, "/sys/class/drm/card0/device/vendor", "0x10de\n");
  put(*m, "/sys/class/drm/card0/device/device", "0x2684\n");
  put(*m, "/sys/class/drm/card0/device/uevent", "DRIVER=nouveau\nPCI_SLOT_NAME=0000:01:00.0\n");
  // hwmon gives thousandths of a degree and millionths of a watt, so 44000 is read as 44 °C and
  // the 31000000 below as 31 W.
  put(*m, "/sys/class/drm/card0/device/hwmon/hwmon3/temp1_input", "44000\n");
  put(*m, "/sys/class/drm/card0/device/hwmon/hwmon3/power1_input", "31000000\n");
  std::vector<hw::Gpu> g = hw::gpus(false, env_of(m));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].vendor, "nvidia");
  EXPECT_EQ(g[0].name, "NVIDIA [2684]");
  EXPECT_EQ(g[0].driver, "nouveau");
  // The PCI domain "0000:" is cut off the slot name.
  EXPECT_EQ(g[0].bus, "01:00.0");
  EXPECT_FALSE(g[0].integrated);
  EXPECT_DOUBLE_EQ(g[0].temp, 44);
  EXPECT_DOUBLE_EQ(g[0].power_w, 31);
  // Nothing in this tree tells the load, and NaN keeps that apart from an idle card.
  EXPECT_TRUE(std::isnan(g[0].util));
}

TEST(TempProbe, SameNameAveraged) {
  auto l = make_machine("intel_laptop");
  // A second chip with a name the laptop already has. The two must merge into one reading, (48 +
  // 52) / 2 = 50, since two entries with one label could not be told apart.
  put(*l, "/sys/class/hwmon/hwmon9/name", "acpitz");
  put(*l, "/sys/class/hwmon/hwmon9/temp1_input", "52000");
  std::vector<hw::Temp> t = hw::temps(env_of(l));
  int acpitz = 0;
  for (const hw::Temp& x : t)
    if (x.label == "acpitz") {
      ++acpitz;
      EXPECT_DOUBLE_EQ(x.temp, 50);  // 48 and 52
    }
  EXPECT_EQ(acpitz, 1);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](const hw::Temp& a, const hw::Temp& b) { return a.label < b.label; }));
}

TEST(SystemState, RebootAndFailedUnits) {
  auto m = make_machine("bare_vm");
  EXPECT_FALSE(hw::reboot_required(env_of(m)));
  EXPECT_FALSE(hw::systemd_running(env_of(m)));
  put(*m, "/run/reboot-required", "*** System restart required ***\n");
  // The empty file is there to make its directory exist, as `put` writes files; the directory is
  // the usual sign that systemd is running.
  put(*m, "/run/systemd/system/.keep", "");
  EXPECT_TRUE(hw::reboot_required(env_of(m)));
  EXPECT_TRUE(hw::systemd_running(env_of(m)));
  // The symbol before the second unit must not be taken for its name, and neither the blank line
  // nor the closing count may give an entry.
  EXPECT_EQ(hw::parse_failed_units("backup.service loaded failed failed Nightly backup\n"
                                   "\xe2\x97\x8f nfs-mount.mount loaded failed failed /mnt/nas\n"
                                   "\n"
                                   "0 loaded units listed.\n"),
            std::vector<std::string>({"backup.service", "nfs-mount.mount"}));
  EXPECT_TRUE(hw::parse_failed_units("").empty());
}

TEST(RunCapture, OutputTimeOutAndFailure) {
  std::string out;
  EXPECT_TRUE(hw::run_capture({"sh", "-c", "echo one; echo two"}, 5000, out));
  EXPECT_EQ(out, "one\ntwo\n");
  // A program that ran but ended with a non-zero status fails just like one that could not be
  // started. What `out` holds after a failure is not checked.
  EXPECT_FALSE(hw::run_capture({"sh", "-c", "exit 3"}, 5000, out));
  EXPECT_FALSE(hw::run_capture({"kovra-no-such-program"}, 5000, out));
  // A program that never ends is stopped at the time-out.
  EXPECT_FALSE(hw::run_capture({"sleep", "30"}, 200, out));
}
