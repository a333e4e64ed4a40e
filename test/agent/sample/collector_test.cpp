// The collector over fixture trees: two or more samples with fake clocks and counters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "agent/sample/collector.h"
#include "agent/sample/collector_state.h"
#include "agent/config/config.h"
#include "agent/sample/energy.h"
#include "agent/once.h"
#include "agent/platform/mounts.h"
#include "common/json_scan.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/sample/collector_rig.h"
#include "test/agent/platform/json_walk.h"

namespace {

// Converts a raw JSON array element by element. A null element becomes NaN, which equals nothing,
// so comparing the result with a vector of plain numbers fails if a value is unknown.
std::vector<double> nums(const std::string& arr) {
  std::vector<double> out;
  for (const std::string& i : items(arr)) out.push_back(num(i));
  return out;
}

// Compares the raw JSON text of the value, so a string has to be passed with its quotes, as
// "\"sda\"". The first match wins, and an empty string means that no element matched.
std::string first_where(const std::string& arr, const std::string& key, const std::string& raw_value) {
  for (const std::string& i : items(arr))
    if (member(i, key) == raw_value) return i;
  return "";
}

// Per-processor lines only. Each line adds up to 1000 ticks here and to 1100 in the later text, so
// the ticks gained by a processor read directly as percentages: cpu3 goes from 800 to 875 idle,
// which leaves 25 busy.
const char* kDesktopStat1 =
    "cpu0 100 0 100 800 0 0 0 0\ncpu1 100 0 100 800 0 0 0 0\ncpu2 100 0 100 800 0 0 0 0\ncpu3 100 0 100 800 0 0 0 0\n";
// Two seconds later: cpu0 busy 50 of 100 ticks, cpu1 all busy, cpu2 idle, cpu3 busy 25 of 100.
const char* kDesktopStat2 =
    "cpu0 150 0 100 850 0 0 0 0\ncpu1 150 0 150 800 0 0 0 0\ncpu2 100 0 100 900 0 0 0 0\ncpu3 125 0 100 875 0 0 0 0\n";

}  // namespace

// Pins what a document holds before there is anything to compare with: rates are 0, while a
// processor power that cannot be known yet is null.
TEST(Collector, FirstSampleShapeAndZeros) {
  Rig r("amd_desktop");
  // The readings have usable values before the first sample: an unknown temperature and a limit of
  // 95, which the sample below replaces with 100.
  EXPECT_TRUE(std::isnan(r.c->readings.cpu_temp));
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_crit, 95.0);
  const std::string& doc = r.sample(false);
  auto top = members(doc);
  std::vector<std::string> keys;
  for (auto& [k, v] : top) keys.push_back(k);
  // The comparison is of ordered lists, so adding, dropping or moving a top-level key fails here.
  EXPECT_EQ(keys, std::vector<std::string>({"v", "ts", "name", "os", "host", "kernel", "cpu_model", "threads",
                                            "uptime", "agent", "sys", "psi", "cpu", "mem", "gpus", "power", "temps",
                                            "fans", "disks", "net", "battery", "procs", "procs_mem", "insights"}));
  EXPECT_EQ(member(doc, "os"), "\"linux\"");
  EXPECT_EQ(member(doc, "name"), "\"ryzen\"");
  EXPECT_EQ(member(member(member(member(doc, "psi"), "io"), "full"), "avg60"), "3.5");
  EXPECT_EQ(member(member(doc, "agent"), "detailed"), "false");
  std::string cpu = member(doc, "cpu");
  EXPECT_EQ(nums(member(cpu, "cores")), std::vector<double>({0, 0, 0, 0}));
  EXPECT_EQ(num(member(cpu, "pct")), 0);
  EXPECT_EQ(nums(member(cpu, "freqs")), std::vector<double>({3800, 3900, 4000, 4100}));
  // The mean of the four frequencies: (3800 + 3900 + 4000 + 4100) / 4.
  EXPECT_EQ(num(member(cpu, "freq_mhz")), 3950);
  EXPECT_EQ(num(member(cpu, "freq_max_mhz")), 4100);
  EXPECT_EQ(num(member(cpu, "temp")), 65.25);
  EXPECT_EQ(num(member(cpu, "temp_crit")), 100);
  EXPECT_EQ(member(cpu, "hot"), "0");
  EXPECT_EQ(member(cpu, "power_w"), "null");  // RAPL needs two readings
  EXPECT_EQ(member(cpu, "power_src"), "\"\"");
  EXPECT_EQ(member(cpu, "cache"), "\"L2 512 KB · L3 32 MB\"");
  std::vector<std::string> list = items(member(cpu, "list"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(member(list[0], "cpus"), "[0,1,2,3]");
  EXPECT_EQ(member(list[0], "threads"), "4");
  for (const std::string& d : items(member(doc, "disks"))) {
    for (const char* k : {"r", "w", "riops", "wiops", "busy"}) EXPECT_EQ(member(d, k), "0") << k;
    // A drive's health record is read on its own thread; a volume without a drive has none.
    std::string smart = member(d, "smart");
    if (member(d, "kind") == "\"Volum\"") EXPECT_EQ(smart, "{}");
    else EXPECT_EQ(member(smart, "verdict"), "\"unknown\"") << smart;
  }
  for (const std::string& n : items(member(doc, "net"))) EXPECT_EQ(member(n, "rx"), "0");
  EXPECT_EQ(member(doc, "procs"), "[]");
  EXPECT_EQ(member(doc, "procs_mem"), "[]");
  // The AMD card from sysfs, with its power in the GPU sum, then the processor's graphics.
  std::vector<std::string> gpus = items(member(doc, "gpus"));
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(member(gpus[1], "shares_ram"), "true");
  EXPECT_EQ(member(gpus[0], "vendor"), "\"amd\"");
  EXPECT_EQ(member(gpus[0], "shares_ram"), "false");
  EXPECT_EQ(num(member(member(doc, "power"), "gpu_w")), 45);
  // The wall estimate adds 25 W to the measured parts and divides by 0.9: (45 + 25) / 0.9 is about
  // 77.78. The processor adds nothing yet because its power is still null.
  EXPECT_NEAR(num(member(member(doc, "power"), "wall_w")), (45 + 25) / 0.9, 0.01);
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_temp, 65.25);
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_crit, 100);
  EXPECT_DOUBLE_EQ(r.c->readings.gpu_temp, 52);
  EXPECT_DOUBLE_EQ(r.c->readings.disk_temp, 38);
  EXPECT_EQ(r.c->readings.disk_temp_name, "WDC WD40EFRX-68N");
  ASSERT_EQ(r.c->readings.disks.size(), 3u);
  EXPECT_EQ(r.c->readings.disks[0].mount, "/");
  // The rig gives this mount 250 used of 1000.
  EXPECT_DOUBLE_EQ(r.c->readings.disks[0].used_pct, 25);
  EXPECT_EQ(r.c->readings.mem_total, 32000000ull * 1024);
  EXPECT_DOUBLE_EQ(r.c->point.gpu, 37);
  EXPECT_DOUBLE_EQ(r.c->point.gpu_temp, 52);
  EXPECT_DOUBLE_EQ(r.c->point.net_rx, 0);
}

// The first sample sets the reference, the files are then rewritten, and the second sample divides
// the differences by the 2 seconds that the fake clocks move.
TEST(Collector, RatesOverTwoSamples) {
  Rig r("amd_desktop");
  // Replaces the fixture's own processor counters so that both ends of the interval are known
  // here. For the network, the disks and the energy counter the fixture's values are the starting
  // point.
  put(*r.m, "/proc/stat", kDesktopStat1);
  r.sample(false);
  put(*r.m, "/proc/stat", kDesktopStat2);
  put(*r.m, "/proc/net/dev",
      "h1\nh2\nenp5s0: 5000002000 0 0 0 0 0 0 0 300000400 0 0 0 0 0 0 0\nenp6s0: 8000 0 0 0 0 0 0 0 3000 0 0 0 0 0 0 0\n");
  put(*r.m, "/proc/diskstats",
      "8 0 sda 1100 0 84000 0 2050 0 164000 0 0 2500 0\n8 16 sdb 300 0 24000 100 0 0 0 0 0 200 100\n");
  // The counter is in microjoules. 65 W over 2 seconds is 130 J, so the expected power means a
  // rise of 130000000 from the fixture's value.
  put(*r.m, "/sys/class/powercap/intel-rapl:0/energy_uj", "131000000");
  const std::string& doc = r.sample(false, 2.0);
  std::string cpu = member(doc, "cpu");
  EXPECT_EQ(nums(member(cpu, "cores")), std::vector<double>({50, 100, 0, 25}));
  // The mean over the processors: (50 + 100 + 0 + 25) / 4.
  EXPECT_EQ(num(member(cpu, "pct")), 43.75);
  EXPECT_EQ(nums(member(cpu, "load")), std::vector<double>({1.5, 0.75, 0.25}));  // /proc/loadavg
  EXPECT_EQ(num(member(items(member(cpu, "list"))[0], "pct")), 43.75);
  EXPECT_EQ(num(member(cpu, "power_w")), 65);
  EXPECT_EQ(member(cpu, "power_src"), "\"RAPL\"");
  std::string enp5 = first_where(member(doc, "net"), "name", "\"enp5s0\"");
  std::string enp6 = first_where(member(doc, "net"), "name", "\"enp6s0\"");
  EXPECT_EQ(num(member(enp5, "rx")), 1000);
  EXPECT_EQ(num(member(enp5, "tx")), 200);
  EXPECT_EQ(num(member(enp6, "rx")), 500);
  EXPECT_EQ(member(enp5, "wifi"), "false");
  // The history point adds the interfaces up: 1000 + 500 received per second.
  EXPECT_DOUBLE_EQ(r.c->point.net_rx, 1500);
  EXPECT_DOUBLE_EQ(r.c->point.net_tx, 200);
  std::string sda = first_where(member(doc, "disks"), "name", "\"sda\"");
  // 4000 more sectors of 512 bytes in 2 seconds, which is 1024000 bytes per second.
  EXPECT_EQ(num(member(sda, "r")), 4000 * 512 / 2);
  EXPECT_EQ(num(member(sda, "w")), 4000 * 512 / 2);
  EXPECT_EQ(num(member(sda, "riops")), 50);
  EXPECT_EQ(num(member(sda, "wiops")), 25);
  // The busy counter is in milliseconds: 1000 ms more within 2000 ms is 50 %.
  EXPECT_EQ(num(member(sda, "busy")), 50);
  EXPECT_EQ(member(sda, "kind"), "\"HDD\"");
  // The total comes from the counter itself, not from the difference: 84000 sectors of 512 bytes.
  EXPECT_EQ(member(sda, "read_total"), "43008000");
  // Only what was really measured: 65 W for the processor and 45 W for the graphics card, without
  // the 25 W that the wall estimate adds.
  EXPECT_EQ(member(member(doc, "power"), "measured_w"), "110");
  EXPECT_DOUBLE_EQ(r.c->point.cpu, 43.75);
  EXPECT_DOUBLE_EQ(r.c->point.cpu_w, 65);
  EXPECT_DOUBLE_EQ(r.c->point.gpu_w, 45);
  // (65 + 45 + 25) / 0.9 = 150 W.
  EXPECT_NEAR(r.c->point.wall_w, 135 / 0.9, 1e-9);
  EXPECT_NEAR(r.c->point.ram, 25, 1e-9);
  EXPECT_DOUBLE_EQ(r.c->point.t, r.m->wall);
}

// Three steps: counters that rise, counters that fall, and counters that rise again from the lower
// values. The fall must give 0, not a negative or wrapped-around rate, and must not disturb the
// sample after it.
TEST(Collector, CountersThatGoDownGiveZeroOnce) {
  Rig r("amd_desktop");
  // Starts with the later of the two texts, so that going to the earlier one below makes the
  // totals fall from 1100 to 1000 ticks.
  put(*r.m, "/proc/stat", kDesktopStat2);
  r.sample(false);
  put(*r.m, "/proc/diskstats", "8 0 sda 1200 0 90000 0 2100 0 170000 0 0 2600 0\n");
  put(*r.m, "/proc/net/dev", "enp5s0: 5000001000 0 0 0 0 0 0 0 300000000 0 0 0 0 0 0 0\n");
  r.sample(false);
  // The disk was re-attached, the interface reset and the processor counters went back.
  put(*r.m, "/proc/stat", kDesktopStat1);
  put(*r.m, "/proc/diskstats", "8 0 sda 10 0 100 0 5 0 50 0 0 10 0\n");
  put(*r.m, "/proc/net/dev", "enp5s0: 100 0 0 0 0 0 0 0 50 0 0 0 0 0 0 0\n");
  // A copy, unlike the references in the tests above: sample returns the collector's own document,
  // which the next call replaces.
  std::string doc = r.sample(false);
  std::string sda = first_where(member(doc, "disks"), "name", "\"sda\"");
  for (const char* k : {"r", "w", "riops", "wiops", "busy"}) EXPECT_EQ(member(sda, k), "0") << k;
  EXPECT_EQ(member(first_where(member(doc, "net"), "name", "\"enp5s0\""), "rx"), "0");
  EXPECT_EQ(nums(member(member(doc, "cpu"), "cores")), std::vector<double>({0, 0, 0, 0}));
  // From the next sample the new values are the reference.
  put(*r.m, "/proc/diskstats", "8 0 sda 20 0 300 0 5 0 50 0 0 510 0\n");
  put(*r.m, "/proc/net/dev", "enp5s0: 1100 0 0 0 0 0 0 0 50 0 0 0 0 0 0 0\n");
  put(*r.m, "/proc/stat", kDesktopStat2);
  doc = r.sample(false);
  sda = first_where(member(doc, "disks"), "name", "\"sda\"");
  // Measured from the fallen values: 300 - 100 = 200 sectors within one second. Against the values
  // before the fall the difference would still be negative.
  EXPECT_EQ(num(member(sda, "r")), 200 * 512);
  EXPECT_EQ(num(member(sda, "riops")), 10);
  // 510 - 10 = 500 ms busy within one second.
  EXPECT_EQ(num(member(sda, "busy")), 50);
  EXPECT_EQ(num(member(first_where(member(doc, "net"), "name", "\"enp5s0\""), "rx")), 1000);
  // The same 43.75 as over a 2 second interval, although only one second passes here: processor
  // load comes from the ratio of ticks, not from the clock.
  EXPECT_EQ(num(member(member(doc, "cpu"), "pct")), 43.75);
}

// A processor power that the counters' permissions withhold is said where the figure would be.
TEST(Collector, ProcessorPowerNoteOnlyWhenTheCountersAreWithheld) {
  struct Case {
    const char* fixture;
    bool note;
  } cases[] = {{"intel_laptop", true}, {"amd_desktop", false}, {"bare_vm", false}};
  for (const Case& c : cases) {
    Rig r(c.fixture);
    r.sample(false);
    // The second sample is the one to judge: the first has no power in any case, because the
    // energy counter needs two readings, so a null there would not show that access is withheld.
    std::string power = member(r.sample(false), "power");
    std::string note = member(power, "cpu_note");
    if (c.note) {
      EXPECT_EQ(member(power, "cpu_w"), "null") << c.fixture;
      EXPECT_NE(note.find("/sys/class/powercap"), std::string::npos) << c.fixture << " " << note;
    } else {
      EXPECT_EQ(note, "\"\"") << c.fixture;
    }
  }
}

// A mounted volume whose device is not among the drives must still be listed, with rates of 0 and
// no temperature, and its fill level must still raise a warning.
TEST(Collector, DiskWithoutCountersKeepsZeroRates) {
  Rig r("bare_vm");
  put(*r.m, "/proc/self/mountinfo", "20 1 252:1 / / rw - ext4 /dev/vda1 rw\n21 20 0:50 / /data rw - btrfs /dev/odd rw\n");
  // 950 used of 1000, the 95 % that the warning below quotes.
  r.m->fs["/data"] = {1000, 950};
  r.sample(false);
  const std::string& doc = r.sample(false);
  std::string vol = first_where(member(doc, "disks"), "name", "\"odd\"");
  // Stops here when the volume is missing, since the checks that follow read their values out of
  // it.
  ASSERT_FALSE(vol.empty());
  EXPECT_EQ(member(vol, "kind"), "\"Volum\"");
  for (const char* k : {"r", "w", "riops", "wiops", "busy"}) EXPECT_EQ(member(vol, k), "0") << k;
  EXPECT_EQ(member(vol, "temp"), "null");
  // 95 % full: a tracked warning.
  bool found = false;
  for (const std::string& i : items(member(doc, "insights")))
    if (member(i, "text") == "\"/data e plin 95%.\"") found = true;
  EXPECT_TRUE(found) << member(doc, "insights");
}

// Without sensors each consumer gets its own form of "unknown": null in the document, NaN in the
// readings and the history point, and a sentence for the reader.
TEST(Collector, NoSensorsAndTheVirtualMachineNote) {
  Rig r("bare_vm");
  const std::string& doc = r.sample(false);
  std::string cpu = member(doc, "cpu");
  EXPECT_EQ(member(cpu, "temp"), "null");
  // The limit is still given without a sensor, so a reader of the document has a number to compare
  // with.
  EXPECT_EQ(member(cpu, "temp_crit"), "100");
  // The position of the hottest processor in the list; -1 when none has a temperature.
  EXPECT_EQ(member(cpu, "hot"), "-1");
  // No cpufreq: the frequencies of /proc/cpuinfo.
  EXPECT_EQ(nums(member(cpu, "freqs")), std::vector<double>({2400, 2400}));
  EXPECT_EQ(member(cpu, "freq_mhz"), "2400");
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_crit, 100);
  EXPECT_TRUE(std::isnan(r.c->readings.cpu_temp));
  EXPECT_TRUE(std::isnan(r.c->readings.gpu_temp));
  EXPECT_TRUE(std::isnan(r.c->readings.disk_temp));
  std::string note = member(member(doc, "sys"), "temps_note");
  EXPECT_NE(note.find("mașină virtuală"), std::string::npos);
  std::vector<std::string> ins = items(member(doc, "insights"));
  ASSERT_GE(ins.size(), 2u);
  // Little memory left, swap above 1 GiB (3 GiB used), the note, then the idle line.
  ASSERT_EQ(ins.size(), 4u);
  EXPECT_EQ(member(ins[0], "text"), "\"RAM aproape plin: mai sunt doar 0.1 GB liberi.\"");
  EXPECT_EQ(member(ins[1], "lvl"), "\"info\"");
  EXPECT_EQ(member(ins[1], "text"), "\"Se folosește 3.0 GB de memorie virtuală (swap / fișier de paginare).\"");
  // Both sides are raw JSON with their quotes, so the insight must repeat the note word for word.
  EXPECT_EQ(member(ins[2], "text"), note);
  // With no power measured, the estimate is the fixed part alone: 25 / 0.9 = 27.8, shown as 28.
  EXPECT_EQ(member(ins[3], "text"), "\"Sistemul e în repaus. Consum estimat la priză: ~28 W.\"");
  EXPECT_TRUE(std::isnan(r.c->point.cpu_temp));
  EXPECT_TRUE(std::isnan(r.c->point.gpu));
  EXPECT_TRUE(std::isnan(r.c->point.cpu_w));
  EXPECT_TRUE(std::isnan(r.c->point.gpu_w));
}

// A number in the state directory's file stands in for the processor sensor from the next sample
// on. Blank or non-numeric content leaves the real reading of 64 in place.
TEST(Collector, SimulatedProcessorTemperature) {
  Rig r("intel_laptop");
  std::string doc = r.sample(false);
  EXPECT_EQ(num(member(member(doc, "cpu"), "temp")), 64);
  // The spaces and the line end around the number are part of the test: they must be ignored.
  ASSERT_EQ(write_file_atomic(r.cfg.state_dir + "/simulate_cpu_temp", " 97\n"), "");
  doc = r.sample(false);
  EXPECT_EQ(num(member(member(doc, "cpu"), "temp")), 97);
  // The replacement also reaches the entry of the single processor, so the list and the summary
  // agree.
  EXPECT_EQ(num(member(items(member(member(doc, "cpu"), "list"))[0], "temp")), 97);
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_temp, 97);
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_crit, 100);
  EXPECT_DOUBLE_EQ(r.c->point.cpu_temp, 97);
  EXPECT_EQ(member(items(member(doc, "insights"))[0], "text"),
            "\"CPU foarte cald: 97°C.\"");
  ASSERT_EQ(write_file_atomic(r.cfg.state_dir + "/simulate_cpu_temp", " \t\r\n"), "");
  doc = r.sample(false);
  EXPECT_EQ(num(member(member(doc, "cpu"), "temp")), 64);
  ASSERT_EQ(write_file_atomic(r.cfg.state_dir + "/simulate_cpu_temp", "hot"), "");
  doc = r.sample(false);
  EXPECT_EQ(num(member(member(doc, "cpu"), "temp")), 64);
}

TEST(Collector, ProcessListsInFullModeOnly) {
  Rig r("bare_vm");
  // Processor times in /proc are counted in these ticks, so tests that mean seconds multiply by
  // this value.
  long tick = sysconf(_SC_CLK_TCK);
  // Process i gets 10 + i resident pages, so the largest is the last one, pid 129 with 39 pages,
  // and thirty processes are more than the twelve that a list holds.
  for (int i = 0; i < 30; ++i)
    add_process(*r.m, 100 + i, "p" + std::to_string(i), 0, 0, static_cast<uint64_t>(10 + i), "/usr/bin/p" + std::to_string(i));
  std::string doc = r.sample(true);
  EXPECT_EQ(items(member(doc, "procs")).size(), 12u);
  EXPECT_EQ(member(member(doc, "agent"), "detailed"), "true");
  // No processor use yet: a process needs an earlier full sample to be compared with.
  for (const std::string& p : items(member(doc, "procs"))) EXPECT_EQ(member(p, "cpu"), "0");
  std::vector<std::string> mem = items(member(doc, "procs_mem"));
  ASSERT_EQ(mem.size(), 12u);
  EXPECT_EQ(member(mem[0], "pid"), "129");
  EXPECT_EQ(member(mem[0], "cmd"), "\"/usr/bin/p29\"");
  EXPECT_EQ(member(mem[0], "rss"), std::to_string(39 * sysconf(_SC_PAGESIZE)));
  // Light samples in between do not reset the processes' reference.
  r.sample(false, 1.0);
  EXPECT_EQ(member(r.c->doc, "procs"), "[]");
  // 3 seconds of processor time over the 2 seconds since the last full sample is 150 %. If the
  // light sample had reset the reference, the same work would be spread over one second and show
  // 300 %.
  add_process(*r.m, 105, "p5", static_cast<uint64_t>(3 * tick), 0, 15, "/usr/bin/p5");  // 3 s of CPU in 2 s
  add_process(*r.m, 107, "p7", static_cast<uint64_t>(tick), 0, 17, "/usr/bin/p7");
  doc = r.sample(true, 1.0);
  std::vector<std::string> cpu = items(member(doc, "procs"));
  ASSERT_EQ(cpu.size(), 12u);
  EXPECT_EQ(member(cpu[0], "name"), "\"p5\"");
  EXPECT_EQ(num(member(cpu[0], "cpu")), 150);
  EXPECT_EQ(num(member(cpu[1], "cpu")), 50);
  bool top = false;
  for (const std::string& i : items(member(doc, "insights")))
    if (member(i, "text") == "\"Cel mai mult CPU îl ia „p5” (150% ≈ 1.5 nuclee).\"") top = true;
  EXPECT_TRUE(top) << member(doc, "insights");
}

TEST(Collector, ShownProcessesCarryExactResidentSizes) {
  // stat's resident counts lag statm's exact ones by up to the bound (here 100 pages either way);
  // the memory list must be the twelve largest by the exact counts, every shown row exact.
  Rig r("bare_vm");
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // Sets the error bound for this collector before its first full sample. The differences made
  // below are 97, 100 and 37 pages, so none goes beyond it.
  r.c->state->proc_paths.rss_error_bytes = 100 * page;
  long tick = sysconf(_SC_CLK_TCK);
  std::vector<std::pair<uint64_t, int>> exact;  // pages, pid
  // Writes one process with two sizes, the approximate one in stat and the exact one in statm, and
  // records the exact one to build the expected order.
  auto add = [&](int pid, uint64_t stat_pages, uint64_t statm_pages, uint64_t utime) {
    std::string id = std::to_string(pid);
    add_process(*r.m, pid, std::string("p") + id, utime, 0, stat_pages, std::string("/usr/bin/p") + id);
    put(*r.m, std::string("/proc/") + id + "/statm", std::string("9000 ") + std::to_string(statm_pages) + " 1 1 0 1 0\n");
    exact.push_back({statm_pages, pid});
  };
  // Adding and subtracting 97 in turn changes the order: pid 120 has 2000 pages by stat but 1903
  // exactly, while pid 117 has 1850 by stat but 1947 exactly. So 117 belongs among the twelve and
  // 120 does not.
  for (int i = 0; i < 30; ++i) {
    uint64_t approx = 1000 + 50 * static_cast<uint64_t>(i);
    add(100 + i, approx, i % 2 ? approx + 97 : approx - 97, 0);
  }
  // Below the twelfth (1900) by stat, among the twelve by statm.
  add(200, 1890, 1990, 0);
  // Far below by both; it takes the most CPU, so it is shown and must be exact too.
  add(201, 3, 40, 0);
  // The reference for processor use; the second of work given to pid 201 next is measured against
  // it.
  r.sample(true);
  add_process(*r.m, 201, "p201", static_cast<uint64_t>(tick), 0, 3, "/usr/bin/p201");
  std::string doc = r.sample(true, 1.0);
  // Largest first by exact pages. The pid would decide between equal sizes, but the leading twelve
  // are all different.
  std::sort(exact.begin(), exact.end(), std::greater<>());
  std::vector<std::string> mem = items(member(doc, "procs_mem"));
  ASSERT_EQ(mem.size(), 12u);
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(member(mem[k], "pid"), std::to_string(exact[k].second)) << k;
    EXPECT_EQ(member(mem[k], "rss"), std::to_string(exact[k].first * page)) << k;
  }
  std::vector<std::string> cpu = items(member(doc, "procs"));
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(member(cpu[0], "pid"), "201");
  // 40 pages as in statm, not the 3 that stat reports.
  EXPECT_EQ(member(cpu[0], "rss"), std::to_string(40 * page));
  EXPECT_EQ(member(cpu[0], "cmd"), "\"/usr/bin/p201\"");
}

// A critical temperature opens an event, and the event closes only once the condition has been
// gone for more than 30 seconds, so a short dip does not split it in two.
TEST(Collector, EventsAndEnergyFiles) {
  Rig r("intel_laptop");
  std::string events;
  // Read before any sample: creating the collector is enough to record that the agent started.
  ASSERT_TRUE(read_file(r.cfg.state_dir + "/events.jsonl", events));
  EXPECT_NE(events.find("\"key\":\"agent\",\"ev\":\"start\""), std::string::npos);
  ASSERT_EQ(write_file_atomic(r.cfg.state_dir + "/simulate_cpu_temp", "99"), "");
  r.sample(false);
  ASSERT_EQ(write_file_atomic(r.cfg.state_dir + "/simulate_cpu_temp", ""), "");
  // Each call moves the clocks by one second. After these thirty the event must still be open, and
  // the next sample, at 31 seconds, closes it.
  for (int i = 0; i < 30; ++i) r.sample(false);  // 30 s after the last sighting
  ASSERT_TRUE(read_file(r.cfg.state_dir + "/events.jsonl", events));
  EXPECT_NE(events.find("\"key\":\"cpu_crit\",\"ev\":\"start\""), std::string::npos) << events;
  EXPECT_EQ(events.find("\"ev\":\"end\""), std::string::npos);
  r.sample(false);
  ASSERT_TRUE(read_file(r.cfg.state_dir + "/events.jsonl", events));
  size_t end = events.find("\"key\":\"cpu_crit\",\"ev\":\"end\"");
  ASSERT_NE(end, std::string::npos) << events;
  // The search starts at the end record, so the peak has to be found there and not in an earlier
  // record.
  EXPECT_NE(events.find("\"peak\":99", end), std::string::npos);
  std::string energy;
  ASSERT_TRUE(read_file(r.cfg.state_dir + "/energy.txt", energy));
  // The file begins with the ten characters of the date and a space. The date is that of the fake
  // wall clock, not of the machine running the test.
  EXPECT_EQ(energy.substr(0, 11), local_date(r.m->wall) + " ");
}

TEST(Collector, NoStateDirectoryWritesNothing) {
  // Leaves the state directory at the configuration's default. Two full samples must still give a
  // complete document.
  Rig r("intel_laptop", false);
  r.sample(true);
  r.sample(true);
  EXPECT_FALSE(r.c->doc.empty());
  EXPECT_EQ(member(r.c->doc, "name"), "\"thinkpad\"");
  EXPECT_FALSE(members(r.c->doc).empty());
}

TEST(Collector, NvidiaEntriesFromTheSimulatedLibrary) {
  // The variables are set before the rig exists, so that the collector finds the simulated library
  // from its creation on.
  setenv("KOVRA_NVML_LIB", KOVRA_SIMNVML_LIB, 1);
  setenv("KOVRA_SIMNVML_THROTTLE", "0x44", 1);
  setenv("KOVRA_SIMNVML_PSTATE", "32", 1);
  setenv("KOVRA_SIMNVML_TEMPS", "70,86", 1);
  Rig r("amd_desktop");
  // Copied, because the full sample that follows replaces the collector's document while both are
  // compared below.
  std::string light = r.sample(false);
  std::string full = r.sample(true);
  // Removed before the first assertion: a failing ASSERT leaves the test at once, and the
  // variables would then remain set for the tests after it.
  unsetenv("KOVRA_NVML_LIB");
  unsetenv("KOVRA_SIMNVML_THROTTLE");
  unsetenv("KOVRA_SIMNVML_PSTATE");
  unsetenv("KOVRA_SIMNVML_TEMPS");
  std::vector<std::string> g = items(member(full, "gpus"));
  ASSERT_EQ(g.size(), 3u);  // the NVIDIA card first, then the AMD cards from sysfs
  EXPECT_EQ(member(g[0], "vendor"), "\"nvidia\"");
  EXPECT_EQ(member(g[0], "name"), "\"NVIDIA GeForce RTX 3080\"");
  // The simulated state of 32 must come out as unknown, not as a number.
  EXPECT_EQ(member(g[0], "pstate"), "null");
  EXPECT_EQ(member(g[0], "throttle"), "[\"limită de putere\",\"temperatură (hardware)\"]");
  EXPECT_EQ(member(g[0], "link"), "\"PCIe 4.0 x16\"");
  EXPECT_EQ(member(g[0], "driver"), "\"550.54.14\"");
  EXPECT_EQ(member(g[0], "procs"), "[]");
  EXPECT_EQ(num(member(g[0], "power_w")), 215.5);
  EXPECT_EQ(num(member(g[0], "clk_max")), 1905);
  EXPECT_EQ(member(g[1], "vendor"), "\"amd\"");
  std::vector<std::string> lg = items(member(light, "gpus"));
  ASSERT_EQ(lg.size(), 3u);
  // An empty result here means that the key is absent, whereas clk_max is present with the value
  // null.
  EXPECT_EQ(member(lg[0], "link"), "");  // no link in a light read
  EXPECT_EQ(member(lg[0], "clk_max"), "null");
  // 215.5 W from the NVIDIA card and 45 W from the AMD card.
  EXPECT_EQ(num(member(member(full, "power"), "gpu_w")), 260.5);
  std::string t = first_where(member(full, "temps"), "label", "\"GPU\"");
  EXPECT_EQ(member(t, "group"), "\"NVIDIA GeForce RTX 3080\"");
  EXPECT_EQ(member(t, "crit"), "90");
  EXPECT_EQ(member(t, "sock"), "-1");
  EXPECT_EQ(num(member(first_where(member(full, "fans"), "label", "\"NVIDIA GeForce RTX 3080\""), "pct")), 63);
  // The chosen card is the NVIDIA one (it reports a utilisation); its second reading is 86 °C.
  EXPECT_DOUBLE_EQ(r.c->point.gpu, 97);
  EXPECT_DOUBLE_EQ(r.c->point.gpu_temp, 86);
  EXPECT_DOUBLE_EQ(r.c->readings.gpu_temp, 86);
  EXPECT_EQ(member(items(member(full, "insights"))[0], "text"),
            "\"GPU la 86°C. Peste ~83°C plăcile încep să scadă frecvența.\"");
}

TEST(Collector, HottestOfTwoPackages) {
  Rig r("bare_vm");  // two sockets with one CPU each
  // Gives a machine without sensors one sensor chip per socket. Temperatures are in thousandths of
  // a degree, so 50000 is 50 °C.
  put(*r.m, "/sys/class/hwmon/hwmon0/name", "coretemp");
  put(*r.m, "/sys/class/hwmon/hwmon0/temp1_label", "Package id 0");
  put(*r.m, "/sys/class/hwmon/hwmon0/temp1_input", "50000");
  put(*r.m, "/sys/class/hwmon/hwmon1/name", "coretemp");
  put(*r.m, "/sys/class/hwmon/hwmon1/temp1_label", "Package id 1");
  put(*r.m, "/sys/class/hwmon/hwmon1/temp1_input", "80000");
  put(*r.m, "/sys/class/hwmon/hwmon1/temp1_crit", "95000");
  put(*r.m, "/sys/class/hwmon/hwmon1/temp2_label", "Core 0");
  put(*r.m, "/sys/class/hwmon/hwmon1/temp2_input", "78000");
  const std::string& doc = r.sample(false);
  std::string cpu = member(doc, "cpu");
  // Counted from 0, so this is the second package; the insight below counts from 1 and calls it
  // CPU 2.
  EXPECT_EQ(member(cpu, "hot"), "1");
  EXPECT_EQ(num(member(cpu, "temp")), 80);
  EXPECT_EQ(num(member(cpu, "temp_crit")), 95);
  std::vector<std::string> list = items(member(cpu, "list"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(num(member(list[0], "temp")), 50);
  // The first package states no limit of its own and gets 100, while the summary takes the 95 of
  // the hottest package.
  EXPECT_EQ(num(member(list[0], "temp_crit")), 100);
  EXPECT_EQ(num(member(list[1], "temp")), 80);
  EXPECT_DOUBLE_EQ(r.c->readings.cpu_crit, 95);
  EXPECT_EQ(member(items(member(doc, "insights"))[0], "text"),
            "\"CPU 2 la 80°C deși e aproape liber (0%). Răcirea pare slabă.\"");
  // Once there is a temperature, the note about the virtual machine goes away.
  EXPECT_EQ(member(member(doc, "sys"), "temps_note"), "\"\"");
}

// The one-shot print on this very machine: one full document with live probes.
TEST(PrintOnce, OneFullDocumentOfThisMachine) {
  // A default configuration and the real machine: the checks below can only compare parts of the
  // document with each other or with the system, not with fixed figures.
  Config cfg;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(print_once(cfg, f), 0);
  std::string text;
  // Needed between writing and reading the same stream, and it puts the position back at the
  // start.
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  ASSERT_FALSE(text.empty());
  // The print ends with a line end, which is taken off so that only the JSON object is left to
  // scan.
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  ASSERT_FALSE(members(text).empty()) << text.substr(0, 200);
  EXPECT_EQ(member(text, "os"), "\"linux\"");
  EXPECT_EQ(member(member(text, "agent"), "detailed"), "true");
  EXPECT_EQ(std::to_string(items(member(member(text, "cpu"), "cores")).size()), member(text, "threads"));
  EXPECT_FALSE(items(member(text, "procs")).empty());
  EXPECT_FALSE(items(member(text, "insights")).empty());
  // Where the root file system is a block device (not a container's overlay), a disk holds it.
  std::string mounts;
  // The expectation comes from this machine's own mount table, so the test holds both on a plain
  // system and in a container.
  read_file("/proc/self/mountinfo", mounts);
  bool root_on_device = false;
  for (const hw::MountEntry& m : hw::parse_mountinfo(mounts))
    if (m.mount == "/" && starts_with(m.dev, "/dev/")) root_on_device = true;
  bool root = false;
  for (const std::string& d : items(member(text, "disks")))
    for (const std::string& fs : items(member(d, "fs"))) root = root || member(fs, "mount") == "\"/\"";
  // Checked in both directions: a root on a device must appear under a disk, and a root that is
  // not on one must appear under none.
  EXPECT_EQ(root, root_on_device) << member(text, "disks");
}
