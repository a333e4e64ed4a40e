// The core-map step ("harta") through the real workers, the simulated CUDA driver and its
// kernel-log file: what the Runner does when the driver answers, and when it cannot be heard.
#include <sys/stat.h>

#include <cstdlib>

#include "test/tester/run/run_support.h"
#include "tester/coremap/kernel_log.h"
#include "tester/base/clocks.h"

using namespace runtest;

namespace {

const char* const kVars[] = {"KOVRA_CUDA_LIB",      "KOVRA_NVML_LIB",    "KOVRA_KMSG",        "KOVRA_SIM_SMS",
                             "KOVRA_SIM_XID",       "KOVRA_SIM_GPCS",    "KOVRA_SIM_SM_LAYOUT", "KOVRA_SIM_SM_IDS",
                             "KOVRA_SIM_XID_PID",   "KOVRA_SIM_XID_LATE"};

// SM n of the default layout with two clusters: pairs go round the clusters.
const SmMap kFourSms = {{"GPC0/T1_0", 0}, {"GPC0/T1_1", 1}, {"GPC1/T1_0", 2}, {"GPC1/T1_1", 3}};

class CoreMapRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    for (const char* v : kVars) ::unsetenv(v);
    ::setenv("KOVRA_CUDA_LIB", KOVRA_SIMCUDA_LIB, 1);
    ::setenv("KOVRA_NVML_LIB", "/nonexistent/libnvidia-ml.so.1", 1);
    ::setenv("KOVRA_KMSG", (dir + "/kmsg").c_str(), 1);
    ::setenv("KOVRA_SIM_SMS", "4", 1);
  }
  void TearDown() override {
    RunFixture::TearDown();  // the runner and its workers are gone before the variables are
    for (const char* v : kVars) ::unsetenv(v);
  }
  Runner& product_runner(const KernelLogSource& src) {
    runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, src);
    runner->set_xid_wait(0.3);
    return *runner;
  }
  std::vector<std::string> run_harta(Runner& r) {
    EXPECT_EQ(r.start("harta", 0, 87, ""), "");
    r.wait();
    return journal();
  }
};

TEST_F(CoreMapRun, DriverThatLogsNothingIsAnErrorAndKeepsTheOldMap) {
  ::setenv("KOVRA_SIM_XID", "none", 1);
  const std::string old = "# earlier map\n3 Xid (PCI:0000:01:00): 13, Graphics SM Warp Exception on (GPC 1, TPC 0, SM 0)\n";
  make_dirs(data);
  ASSERT_EQ(write_file_atomic(data + "/smmap.txt", old), "");
  Runner& r = product_runner(kernel_log_source_from_env());
  auto j = run_harta(r);
  EXPECT_EQ(count_of(j, "\"ev\":\"map\",\"sm\":"), 2u) << "two silent faults are enough to give up";
  EXPECT_EQ(count_of(j, "{\"ev\":\"map\",\"sm\":0,\"loc\":\"\",\"msg\":\"no Xid line from the driver after: an illegal "
                        "memory access was encountered (700)\"}"),
            1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"error\",\"msg\":\"core map not made: the driver wrote no Xid line for the "
                        "provoked faults\"}"),
            1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"error\"}"), 1u);
  std::string now;
  ASSERT_TRUE(read_file(data + "/smmap.txt", now));
  EXPECT_EQ(now, old);
  EXPECT_EQ(json_string(r.last_summary(), "verdict"), "incomplete") << "a map that placed nothing is no pass";
}

TEST_F(CoreMapRun, UnreadableKernelLogIsAnErrorBeforeAnyFault) {
  KernelLogSource none;
  none.journalctl = dir + "/no-journalctl";
  none.root = dir + "/noroot";
  Runner& r = product_runner(none);
  auto j = run_harta(r);
  EXPECT_EQ(count_of(j, "\"ev\":\"map\""), 0u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"error\",\"msg\":\"core map not made: the kernel log cannot be read: No such file "
                        "or directory\"}"),
            1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"error\"}"), 1u);
  EXPECT_EQ(json_string(r.last_summary(), "verdict"), "incomplete");
  struct stat st {};
  EXPECT_NE(::stat((dir + "/kmsg").c_str(), &st), 0) << "no fault was provoked";
}

// Errors of other programs that arrive while the map is made stay incidents; the provoked ones do not.
TEST_F(CoreMapRun, OtherProgramsErrorsDuringTheMapAreStillIncidents) {
  ::setenv("KOVRA_SIM_GPCS", "2", 1);
  // Stamped the way the kernel does: microseconds after the boot time.
  const double boot = boot_time("/");
  ASSERT_GT(boot, 0);
  Runner& r = product_runner(kernel_log_source_from_env());
  // Another program's error, logged a moment after the run starts.
  const long long usec = static_cast<long long>((wall_now() + 1 - boot) * 1e6);
  ASSERT_EQ(write_file_atomic(dir + "/kmsg", "3,1000," + std::to_string(usec) +
                                                 ",-;NVRM: Xid (PCI:0000:01:00): 13, pid=4242, name=python3, Graphics SM Warp "
                                                 "Exception on (GPC 1, TPC 1, SM 1): Out Of Range Address\n"),
            "");
  ASSERT_EQ(r.start("harta", 0, 87, ""), "");
  r.wait();
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"ok\"}"), 1u);
  EXPECT_EQ(load_smmap(data),
            (SmMap{{"GPC0/T1_0", 0}, {"GPC0/T1_1", 1}, {"GPC1/T1_0", 2}, {"GPC1/T1_1", 3}}));
  auto cores = file_lines(data + "/cores.jsonl");
  ASSERT_EQ(cores.size(), 1u) << "only python3's error";
  EXPECT_EQ(json_string(cores[0], "proc"), "python3");
  EXPECT_EQ(json_string(cores[0], "src"), "run");
  const std::string sum = r.last_summary();
  EXPECT_NE(sum.find("\"xid\":[\""), std::string::npos) << sum;
  EXPECT_NE(sum.find("name=python3"), std::string::npos) << sum;
  EXPECT_EQ(sum.find("name=kovra-gpu"), std::string::npos) << "the provoked lines are told by the map records: " << sum;
}

// An older driver names no process, and the log passes a fault's later lines on only after the
// next fault's worker started. Those lines name the previous SM's place: stamped before the next
// worker started, they are not its fault.
TEST_F(CoreMapRun, LinesWithoutPidThatArriveLateStayWithTheirOwnFault) {
  ::setenv("KOVRA_SIM_GPCS", "2", 1);
  ::setenv("KOVRA_SIM_XID_PID", "unknown", 1);
  ::setenv("KOVRA_SIM_XID_LATE", "1", 1);
  Runner& r = product_runner(kernel_log_source_from_env());
  auto j = run_harta(r);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"ok\"}"), 1u);
  EXPECT_EQ(load_smmap(data), kFourSms);
  EXPECT_EQ(count_of(j, "{\"ev\":\"map\",\"sm\":1,\"loc\":\"GPC0 / TPC0 / SM1\",\"xid\":13}"), 1u);
  EXPECT_TRUE(file_lines(data + "/cores.jsonl").empty()) << "the provoked faults are no incidents";
}

// SM numbers with a gap (0, 1, 4, 5): the faults go to the numbers the card reports.
TEST_F(CoreMapRun, MapsTheSmNumbersTheCardReports) {
  ::setenv("KOVRA_SIM_GPCS", "2", 1);
  ::setenv("KOVRA_SIM_SM_IDS", "0,1,4,5", 1);
  Runner& r = product_runner(kernel_log_source_from_env());
  auto j = run_harta(r);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"ok\"}"), 1u);
  EXPECT_EQ(count_of(j, "\"ev\":\"map\",\"sm\":"), 4u);
  EXPECT_EQ(load_smmap(data), (SmMap{{"GPC0/T1_0", 0}, {"GPC0/T1_1", 1}, {"GPC0/T1_2", 4}, {"GPC0/T1_3", 5}}));
}

// The last fault's trailing lines reach the log while a later step runs: read at the run's end
// they are still the map's, not incidents of a healthy SM.
TEST_F(CoreMapRun, TrailingLinesOfTheLastFaultAreNoIncidents) {
  ::setenv("KOVRA_SIM_GPCS", "2", 1);
  ::setenv("KOVRA_SIM_XID_LATE", "1", 1);
  Runner& r = product_runner(kernel_log_source_from_env());
  Step map;
  map.id = "map";
  map.label = "Harta";
  map.group = "map";
  Step scan;  // its worker starts the driver, which passes the held lines on
  scan.id = "sms";
  scan.label = "SM";
  scan.group = "cores";
  scan.args = {"--test", "sms"};
  GpuDesc card = test_card(4);
  ASSERT_EQ(r.launch("test", {map, scan}, card, 87), "");
  r.wait();
  EXPECT_EQ(load_smmap(data), kFourSms);
  std::string held;
  EXPECT_FALSE(read_file(dir + "/kmsg.late", held)) << "the held lines were passed on: " << held;
  std::string log;
  ASSERT_TRUE(read_file(dir + "/kmsg", log));
  EXPECT_NE(log.find("Global Exception on (GPC 1, TPC 0, SM 1)"), std::string::npos) << log;
  EXPECT_TRUE(file_lines(data + "/cores.jsonl").empty()) << file_lines(data + "/cores.jsonl").front();
  EXPECT_EQ(json_string(r.last_summary(), "verdict"), "pass") << r.last_summary();
}

}  // namespace
