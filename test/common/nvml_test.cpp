/*
 * Runs the Nvml wrapper against a simulated library, so no real card or driver is needed. The
 * fixture points KOVRA_NVML_LIB at the simulator and clears the variables that script it. Tests
 * then set what they need, call init() and check the parallel lists it fills, the records read()
 * gives per card and the codes of the clock calls. Variables are set before init(), and a test
 * that sets none gets one card on bus 01:00.0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/nvml.h"
#include "common/text.h"

namespace {

// SetUp and TearDown both clear this list. A new simulator variable has to be added here too, or a
// value set by one test leaks into the next one in the same process.
const char* const kSimVars[] = {
    "KOVRA_SIMNVML_DEVICES",         "KOVRA_SIMNVML_INIT_FAIL",      "KOVRA_SIMNVML_NAMES",
    "KOVRA_SIMNVML_TEMPS",           "KOVRA_SIMNVML_FAN_FAIL",       "KOVRA_SIMNVML_COMPUTE_PROCS",
    "KOVRA_SIMNVML_GRAPHICS_PROCS",  "KOVRA_SIMNVML_CLK_MAX",        "KOVRA_SIMNVML_PSTATE",
    "KOVRA_SIMNVML_THROTTLE",        "KOVRA_SIMNVML_LOCK_FAIL",      "KOVRA_SIMNVML_CLOCK_LOG",
    "KOVRA_SIMNVML_DRIVER",          "KOVRA_SIMNVML_SHUTDOWN_LOG",   "KOVRA_SIMNVML_HANDLE_FAIL"};

class NvmlTest : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the test as well as after it, so values inherited from the calling shell
    // can't change the defaults that the expected numbers rely on.
    for (const char* v : kSimVars) ::unsetenv(v);
    ::setenv("KOVRA_NVML_LIB", KOVRA_SIMNVML_LIB, 1);
  }
  void TearDown() override {
    for (const char* v : kSimVars) ::unsetenv(v);
    ::unsetenv("KOVRA_NVML_LIB");
  }
};

constexpr uint64_t MiB = 1ULL << 20;

// After a failed load the object can still be called: read() gives an empty list, and the bus and
// clock calls give -1.
TEST_F(NvmlTest, UnboundGivesNothing) {
  ::setenv("KOVRA_NVML_LIB", "/nonexistent/libnvidia-ml.so.1", 1);
  Nvml n;
  EXPECT_FALSE(n.init());
  EXPECT_FALSE(n.ok);
  EXPECT_EQ(n.lib, nullptr);
  EXPECT_TRUE(n.read(true).empty());
  EXPECT_EQ(n.index_of_bus("01:00.0"), -1);
  EXPECT_EQ(n.index_of_bus(""), -1);
  EXPECT_EQ(n.lock_clock(0, 1500, 1500), -1);
  EXPECT_EQ(n.reset_clock(0), -1);
}

// Here the library loads, but its own initialisation reports an error. The result has to look like
// a missing library: ok stays false and no card is listed.
TEST_F(NvmlTest, LibraryThatFailsToInitialiseIsNotBound) {
  ::setenv("KOVRA_SIMNVML_INIT_FAIL", "1", 1);
  Nvml n;
  EXPECT_FALSE(n.init());
  EXPECT_FALSE(n.ok);
  EXPECT_TRUE(n.devices.empty());
  EXPECT_TRUE(n.read(false).empty());
}

// Eleven cards take the bus number past 9, which shows that it is written in hexadecimal: index 9
// is bus 10, so its text is 0a:00.0.
TEST_F(NvmlTest, DevicesNamesAndBusesInWorkerForm) {
  ::setenv("KOVRA_SIMNVML_DEVICES", "11", 1);
  ::setenv("KOVRA_SIMNVML_NAMES", "Card A,Card B", 1);
  ::setenv("KOVRA_SIMNVML_DRIVER", "535.104.05", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  EXPECT_TRUE(n.ok);
  ASSERT_EQ(n.devices.size(), 11u);
  ASSERT_EQ(n.names.size(), 11u);
  ASSERT_EQ(n.vbios.size(), 11u);
  ASSERT_EQ(n.buses.size(), 11u);
  EXPECT_EQ(n.names[0], "Card A");
  // Index 10 lies past the two names given and still reads Card B; cycling through the names would
  // give Card A, since 10 % 2 is 0.
  EXPECT_EQ(n.names[10], "Card B");
  EXPECT_EQ(n.buses[0], "01:00.0");
  EXPECT_EQ(n.buses[9], "0a:00.0");
  EXPECT_EQ(n.vbios[1], "94.02.42.00.01");
  EXPECT_EQ(n.driver, "535.104.05");
  EXPECT_EQ(n.index_of_bus("02:00.0"), 1);
  EXPECT_EQ(n.index_of_bus("0a:00.0"), 9);
  EXPECT_EQ(n.index_of_bus("0A:00.0"), -1);  // byte-for-byte match only
  // Only the short form is stored for domain 0, so the same card written with its domain in front
  // is not found.
  EXPECT_EQ(n.index_of_bus("0000:02:00.0"), -1);
  EXPECT_EQ(n.index_of_bus("13:00.0"), -1);
}

// The arguments are domain, bus and device, written in lowercase hex, with the function fixed at
// 0. Domain 0 is left out, while domain 2 puts 0002: in front.
TEST_F(NvmlTest, BusText) {
  EXPECT_EQ(nvml_bus_text(0, 1, 0), "01:00.0");
  EXPECT_EQ(nvml_bus_text(0, 0x1a, 3), "1a:03.0");
  EXPECT_EQ(nvml_bus_text(0, 0xff, 0x1f), "ff:1f.0");
  EXPECT_EQ(nvml_bus_text(2, 1, 0), "0002:01:00.0");
}

TEST_F(NvmlTest, FullReadFillsEveryField) {
  Nvml n;
  ASSERT_TRUE(n.init());
  auto r = n.read(true);
  ASSERT_EQ(r.size(), 1u);
  const GpuTelemetry& g = r[0];
  EXPECT_EQ(g.name, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(g.util, 97);
  EXPECT_EQ(g.mem_util, 45);
  EXPECT_EQ(g.temp, 55);
  // NVML reports milliwatts, so the half watt shows that the conversion keeps the fraction.
  EXPECT_DOUBLE_EQ(g.power, 215.5);
  EXPECT_DOUBLE_EQ(g.limit, 320);
  EXPECT_EQ(g.fan, 63);
  EXPECT_EQ(g.clk, 1845);
  EXPECT_EQ(g.clk_mem, 9501);
  EXPECT_EQ(g.vram_total, 10ULL << 30);
  EXPECT_EQ(g.vram_used, 2ULL << 30);
  EXPECT_EQ(g.clk_max, 1905);
  EXPECT_EQ(g.clk_mem_max, 9751);
  EXPECT_EQ(g.enc, 3);
  EXPECT_EQ(g.dec, 7);
  EXPECT_DOUBLE_EQ(g.limit_max, 350);
  EXPECT_DOUBLE_EQ(g.limit_def, 320);
  EXPECT_EQ(g.pcie_gen, 4);
  EXPECT_EQ(g.pcie_width, 16);
  EXPECT_EQ(g.pstate, 2);
  EXPECT_EQ(g.throttle, 4u);
  EXPECT_TRUE(g.throttle_ok);
  EXPECT_EQ(g.vbios, "94.02.42.00.00");
  EXPECT_EQ(g.bus, "01:00.0");
}

// -1 marks a value that was not read, which keeps it apart from a real 0 such as an idle encoder.
TEST_F(NvmlTest, PartialReadLeavesFullOnlyFieldsAtDefaults) {
  Nvml n;
  ASSERT_TRUE(n.init());
  auto r = n.read(false);
  ASSERT_EQ(r.size(), 1u);
  const GpuTelemetry& g = r[0];
  EXPECT_EQ(g.temp, 55);  // the common part is still read
  EXPECT_EQ(g.clk, 1845);
  EXPECT_EQ(g.clk_max, -1);
  EXPECT_EQ(g.clk_mem_max, -1);
  EXPECT_EQ(g.enc, -1);
  EXPECT_EQ(g.dec, -1);
  EXPECT_EQ(g.limit_max, -1);
  EXPECT_EQ(g.limit_def, -1);
  EXPECT_EQ(g.pcie_gen, -1);
  EXPECT_EQ(g.pcie_width, -1);
  EXPECT_TRUE(g.procs.empty());
}

// Entries are pid:MiB, with na where the library has no memory figure. Pids 4242 and 7000 stand in
// both lists and 8000 stands twice in one, so seven entries must become four records.
TEST_F(NvmlTest, ProcessListsMergeByPid) {
  ::setenv("KOVRA_SIMNVML_COMPUTE_PROCS", "4242:100,5151:na,7000:50", 1);
  ::setenv("KOVRA_SIMNVML_GRAPHICS_PROCS", "4242:300,7000:na,8000:na,8000:12", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  auto r = n.read(true);
  ASSERT_EQ(r.size(), 1u);
  const auto& p = r[0].procs;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].pid, 4242u);
  EXPECT_EQ(p[0].used, 300 * MiB);  // larger of the two lists
  EXPECT_EQ(p[1].pid, 5151u);
  EXPECT_EQ(p[1].used, 0u);  // not available counts as 0
  EXPECT_EQ(p[2].pid, 7000u);
  EXPECT_EQ(p[2].used, 50 * MiB);  // a later "not available" keeps the known value
  EXPECT_EQ(p[3].pid, 8000u);
  EXPECT_EQ(p[3].used, 12 * MiB);  // first unknown, then known
}

// The fan variable holds a card index, not a switch: card 0 keeps its 63 and only card 1 loses the
// value. The checks after it show that one failed query does not end the read of that card.
TEST_F(NvmlTest, FailingFanQueryOnlyLosesTheFan) {
  ::setenv("KOVRA_SIMNVML_DEVICES", "2", 1);
  ::setenv("KOVRA_SIMNVML_FAN_FAIL", "1", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  auto r = n.read(true);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].fan, 63);
  EXPECT_EQ(r[1].fan, -1);
  EXPECT_EQ(r[1].temp, 55);
  EXPECT_DOUBLE_EQ(r[1].power, 215.5);
  EXPECT_EQ(r[1].clk_max, 1905);
  EXPECT_EQ(r[1].bus, "02:00.0");
}

// States 0 to 31 are accepted and anything else becomes -1. The pair 31 and 32 fixes the upper
// edge, and -3 shows that a negative report is not passed on as it came.
TEST_F(NvmlTest, PerformanceStateOutOfRangeIsUnknown) {
  struct Case {
    const char* reported;
    int32_t expected;
  } cases[] = {{"0", 0}, {"31", 31}, {"32", -1}, {"-3", -1}};
  for (const auto& c : cases) {
    ::setenv("KOVRA_SIMNVML_PSTATE", c.reported, 1);
    // A new object each round, so init() runs after the variable has its new value.
    Nvml n;
    ASSERT_TRUE(n.init());
    auto r = n.read(false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].pstate, c.expected) << c.reported;
  }
}

// Six reads on a script of four values: the last value repeats once the script is used up. The dip
// to 86 fixes the position, because an init() that used up a value would bring it one read early.
TEST_F(NvmlTest, TemperatureScriptIsPlayedOneValuePerRead) {
  ::setenv("KOVRA_SIMNVML_TEMPS", "88,88,86,88", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  const double expected[] = {88, 88, 86, 88, 88, 88};
  for (double e : expected) {
    auto r = n.read(false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].temp, e);
  }
}

TEST_F(NvmlTest, ClockLockAndResetReachTheLibrary) {
  // The process id keeps test processes that run at the same time from sharing one log.
  std::string log = testing::TempDir() + "nvml_clock_log_" + std::to_string(::getpid()) + ".txt";
  ::unlink(log.c_str());
  ::setenv("KOVRA_SIMNVML_CLOCK_LOG", log.c_str(), 1);
  ::setenv("KOVRA_SIMNVML_SHUTDOWN_LOG", log.c_str(), 1);
  ::setenv("KOVRA_SIMNVML_DEVICES", "2", 1);
  {
    // The inner block ends this object before the log is read, since the shutdown line is expected
    // from its destructor.
    Nvml n;
    ASSERT_TRUE(n.init());
    EXPECT_EQ(n.lock_clock(2, 1500, 1500), -1);  // index equal to the device count: never called
    EXPECT_EQ(n.lock_clock(-1, 1500, 1500), -1);
    EXPECT_EQ(n.reset_clock(2), -1);
    EXPECT_EQ(n.lock_clock(1, 1425, 1425), 0);
    // The reported clock follows the lock and returns to 1845 after the reset, so both calls
    // reached card 1 itself.
    EXPECT_EQ(n.read(false)[1].clk, 1425);
    EXPECT_EQ(n.reset_clock(1), 0);
    EXPECT_EQ(n.read(false)[1].clk, 1845);
  }
  std::string text;
  ASSERT_TRUE(read_file(log, text));
  EXPECT_EQ(text, "lock 1 1425 1425\nreset 1\nshutdown\n");  // the destructor shuts the library down once
  ::unlink(log.c_str());
}

// A code from the library comes back unchanged, here 4, so a caller can tell a refusal by the
// driver from the wrapper's own -1.
TEST_F(NvmlTest, RefusedLockReturnsTheLibraryCode) {
  ::setenv("KOVRA_SIMNVML_LOCK_FAIL", "4", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  EXPECT_EQ(n.lock_clock(0, 960, 960), 4);
}

// A card the library will not hand out keeps its place: later cards keep the library's own index,
// so telemetry and the clock lock reach the card the bus names.
TEST_F(NvmlTest, FailedHandleKeepsLaterIndices) {
  std::string log = testing::TempDir() + "nvml_handle_log_" + std::to_string(::getpid()) + ".txt";
  ::unlink(log.c_str());
  ::setenv("KOVRA_SIMNVML_CLOCK_LOG", log.c_str(), 1);
  ::setenv("KOVRA_SIMNVML_DEVICES", "3", 1);
  ::setenv("KOVRA_SIMNVML_NAMES", "Card A,Card B,Card C", 1);
  ::setenv("KOVRA_SIMNVML_HANDLE_FAIL", "1", 1);
  {
    Nvml n;
    ASSERT_TRUE(n.init());
    // The failed card 1 still takes a slot in the lists. Leaving it out would move Card C to index
    // 1.
    ASSERT_EQ(n.devices.size(), 3u);
    ASSERT_EQ(n.buses.size(), 3u);
    EXPECT_EQ(n.names[2], "Card C");
    EXPECT_EQ(n.index_of_bus("03:00.0"), 2);
    EXPECT_EQ(n.index_of_bus("02:00.0"), -1);
    EXPECT_EQ(n.index_of_bus(""), -1) << "the card without a handle has no bus to match";

    auto tel = n.read(true);
    ASSERT_EQ(tel.size(), 3u);
    EXPECT_EQ(tel[0].bus, "01:00.0");
    EXPECT_EQ(tel[1].name, "");
    EXPECT_EQ(tel[1].temp, -1);
    EXPECT_EQ(tel[1].clk_max, -1);
    EXPECT_TRUE(tel[1].procs.empty());
    EXPECT_EQ(tel[2].name, "Card C");
    EXPECT_EQ(tel[2].bus, "03:00.0");
    EXPECT_EQ(tel[2].temp, 55);

    EXPECT_EQ(n.lock_clock(1, 1500, 1500), -1);
    EXPECT_EQ(n.reset_clock(1), -1);
    EXPECT_EQ(n.lock_clock(2, 1500, 1500), 0);
  }
  std::string text;
  ASSERT_TRUE(read_file(log, text));
  // Only the lock for card 2 got through. No shutdown line follows, because this test leaves
  // KOVRA_SIMNVML_SHUTDOWN_LOG unset.
  EXPECT_EQ(text, "lock 2 1500 1500\n");
  ::unlink(log.c_str());
}

// No cards is a successful init(), unlike a library that can't be loaded. Index 0 is then already
// out of range for the clock calls.
TEST_F(NvmlTest, NoDevicesBindsWithEmptyLists) {
  ::setenv("KOVRA_SIMNVML_DEVICES", "0", 1);
  Nvml n;
  ASSERT_TRUE(n.init());
  EXPECT_TRUE(n.read(true).empty());
  EXPECT_EQ(n.index_of_bus("01:00.0"), -1);
  EXPECT_EQ(n.lock_clock(0, 1500, 1500), -1);
}

}  // namespace
