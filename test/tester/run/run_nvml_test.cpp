// Runs with the simulated NVML library: clock locking and resetting, the over-temperature stop,
// live telemetry and the card list of the information document.
#include <cstdlib>

#include "test/tester/run/run_support.h"

using namespace runtest;

namespace {

// Sets the simulated library's variables for one test; the Runner reads them at construction.
class NvmlRun : public RunFixture {
 protected:
  // Sets just the library and its clock log. A test that needs temperatures, devices or failures
  // sets those itself before it makes the runner.
  void SetUp() override {
    RunFixture::SetUp();
    ::setenv("KOVRA_NVML_LIB", KOVRA_SIMNVML_LIB, 1);
    ::setenv("KOVRA_SIMNVML_CLOCK_LOG", (dir + "/clock.log").c_str(), 1);
  }
  void TearDown() override {
    RunFixture::TearDown();  // the runner is gone before the variables are
    for (const char* v : {"KOVRA_NVML_LIB", "KOVRA_SIMNVML_CLOCK_LOG", "KOVRA_SIMNVML_TEMPS", "KOVRA_SIMNVML_DEVICES",
                          "KOVRA_SIMNVML_LOCK_FAIL", "KOVRA_CUDA_LIB", "KOVRA_SIM_GPUS", "KOVRA_SIM_PCI"})
      ::unsetenv(v);
  }
  // Ties the test card to NVML device 0. The clock log and the sensor records below depend on that
  // link.
  GpuDesc nvml_card() {
    GpuDesc g = test_card();
    g.nvml = 0;
    g.max_clock = 1905;
    return g;
  }
  // The nonzero clock is what asks the runner for a lock before the step; the worker itself is the
  // same "ok" script that plain steps use.
  Step clock_step(int mhz) {
    Step s = script_step("clk_gemm_" + std::to_string(mhz), "ok", "clock");
    s.clock = mhz;
    return s;
  }
};

}  // namespace

TEST(TempWatch, ThreeConsecutiveHotSamplesStopAndADipStartsOver) {
  TempWatch w;
  std::vector<bool> fired;
  // With a limit of 87 the count goes 1, 2, 0, 1, 2, 3. The 86 sets it back, so the sixth sample
  // is the first to fire.
  for (double t : {88.0, 88.0, 86.0, 88.0, 88.0, 88.0}) fired.push_back(w.sample(true, t, 87));
  EXPECT_EQ(fired, (std::vector<bool>{false, false, false, false, false, true}));

  // A new watch starts from zero. Below, each lone hot sample is followed by something that clears
  // the count, until three in a row reach the limit.
  TempWatch u;
  EXPECT_FALSE(u.sample(true, 90, 87));
  EXPECT_FALSE(u.sample(true, -1, 87)) << "an unknown temperature resets the count";
  EXPECT_FALSE(u.sample(true, 90, 87));
  EXPECT_FALSE(u.sample(false, 90, 87)) << "no run, no count";
  EXPECT_FALSE(u.sample(true, 87, 87));
  EXPECT_FALSE(u.sample(true, 87, 87));
  EXPECT_TRUE(u.sample(true, 87, 87)) << "at the limit counts as hot";
}

TEST_F(NvmlRun, ClockStepsLockAndTheNextPlainStepResets) {
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  std::string s = run({clock_step(960), clock_step(1425), script_step("plain", "ok"), clock_step(1905)}, nvml_card());
  EXPECT_EQ(json_string(s, "verdict"), "pass");
  EXPECT_EQ(json_number(s, "skipped", -1), 0);
  // Moving from 960 to 1425 replaces the lock without a reset in between. The plain step has to
  // run at normal clocks, so the reset comes before it.
  EXPECT_EQ(file_lines(dir + "/clock.log"),
            (std::vector<std::string>{"lock 0 960 960", "lock 0 1425 1425", "reset 0", "lock 0 1905 1905", "reset 0"}))
      << "the end of the run resets a clock the last step locked";
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"clock\",\"mhz\":960,\"how\":\"nvml\"}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step\",\"id\":\"clk_gemm_1425\",\"label\":\"Pas clk_gemm_1425\",\"est_s\":1,"
                        "\"clock\":1425}"),
            1u);
}

TEST_F(NvmlRun, RefusedLockSkipsTheStep) {
  ::setenv("KOVRA_SIMNVML_LOCK_FAIL", "4", 1);
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  std::string s = run({clock_step(960), script_step("plain", "ok")}, nvml_card());
  // A step skipped because the lock was refused does not spoil the verdict; the summary counts it
  // separately.
  EXPECT_EQ(json_string(s, "verdict"), "pass");
  EXPECT_EQ(json_number(s, "skipped", -1), 1);
  // The log shows the one attempt and no reset, because a refused lock leaves nothing to undo.
  EXPECT_EQ(file_lines(dir + "/clock.log"), (std::vector<std::string>{"lock 0 960 960"}));
  EXPECT_EQ(count_of(journal(), "\"status\":\"skipped\""), 1u);
}

TEST_F(NvmlRun, HotCardStopsTheRunWithSensorLines) {
  ::setenv("KOVRA_SIMNVML_TEMPS", "91", 1);
  // The first step hangs, so it is the temperature that has to end it. The second must not start
  // at all.
  script("slow", "{\"ev\":\"start\",\"test\":\"slow\"}\n!hang\n");
  script("never", "{\"ev\":\"end\"}\n");
  Runner& r = make_runner();
  // Sampling every 30 ms makes the three hot samples needed for a stop arrive after roughly a
  // tenth of a second.
  r.set_sample_ms(30);
  std::string s = run({script_step("slow", "slow"), script_step("never", "never")}, nvml_card(), 87);
  EXPECT_EQ(json_string(s, "verdict"), "stopped");
  EXPECT_EQ(json_string(s, "reason"), "temperature");
  auto j = journal();
  // The stop needs three hot samples in a row, so at least three sensor records must exist; more
  // may follow while the worker is being ended.
  EXPECT_GE(count_of(j, "{\"ev\":\"sensor\",\"temp\":91,\"clk\":1845,"), 3u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"slow\",\"status\":\"stopped\"}"), 1u);
  EXPECT_EQ(count_of(j, "\"ev\":\"step\",\"id\":\"never\""), 0u);
}

TEST_F(NvmlRun, CoolCardRunsToTheEndAndBadCoresRecordTelemetry) {
  ::setenv("KOVRA_SIMNVML_TEMPS", "70", 1);
  // The pause of 300 ms leaves room for about ten samples at 30 ms, so a reading exists when the
  // error on SM 4 is reported.
  script("bad", "{\"ev\":\"start\"}\n!sleep 300\n{\"ev\":\"tick\",\"bad\":{\"4\":2}}\n{\"ev\":\"end\"}\n");
  Runner& r = make_runner();
  r.set_sample_ms(30);
  std::string s = run({script_step("bad", "bad")}, nvml_card(), 87);
  EXPECT_EQ(json_string(s, "verdict"), "fail");
  EXPECT_EQ(json_string(s, "reason"), "");
  // The summary keeps the readings from the time of the first error, and the incident file gets
  // the same values.
  EXPECT_NE(s.find("\"first_temp\":70,\"first_clk\":1845,\"first_power\":215.5}"), std::string::npos) << s;
  auto cores = file_lines(data + "/cores.jsonl");
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_NE(cores[0].find("\"clk\":1845,\"temp\":70,\"power\":215.5}"), std::string::npos) << cores[0];
}

TEST_F(NvmlRun, LiveDocumentAndInformationUseTheLibrary) {
  ::setenv("KOVRA_SIMNVML_DEVICES", "2", 1);
  // Stands in for a worker's answer to the information request. The cards are on buses 2 and 9, so
  // their order does not match that of the NVML devices.
  script("info.txt",
         "{\"ev\":\"info\",\"cuda\":true,\"cuda_version\":\"12.4\",\"error\":\"\",\"gpus\":[{\"index\":0,\"name\":\"A\","
         "\"bus\":\"02:00.0\",\"cc\":\"8.6\",\"sms\":82,\"vram_mb\":10240},{\"index\":1,\"name\":\"B\",\"bus\":"
         "\"09:00.0\",\"cc\":\"7.5\",\"sms\":40,\"vram_mb\":8192}]}\n");
  Runner& r = make_runner();
  r.set_sample_ms(30);
  std::string info = r.info_json(false);
  EXPECT_NE(info.find("\"os\":\"linux\",\"cuda\":true,\"cuda_version\":\"12.4\",\"error\":\"\",\"driver\":\"550.54.14\""),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\"name\":\"A\",\"bus\":\"02:00.0\",\"cc\":\"8.6\",\"sms\":82,\"vram_mb\":10240,\"max_clock\":"
                      "1905,\"nvml\":1}"),
            std::string::npos)
      << "the card on bus 2 is the second NVML device";
  EXPECT_NE(info.find("\"max_clock\":-1,\"nvml\":-1}"), std::string::npos) << "an unknown bus has no NVML index";
  ASSERT_EQ(r.cards().size(), 2u);
  // The telemetry is filled in by sampling in the background, so the list may be empty at first.
  // The wait ends after 3000 * 10 ms = 30 s.
  for (int i = 0; i < 3000 && r.live_json() == "[]"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string live = r.live_json();
  EXPECT_EQ(live.find("[{\"nvml\":0,"), 0u) << live;
  EXPECT_NE(live.find("{\"nvml\":1,"), std::string::npos);
  EXPECT_NE(live.find("\"vram_used_mb\":2048,\"throttle\":4,\"pstate\":2}"), std::string::npos) << live;
}

// Two cards on bus 1 of PCI domains 0 and 1: each is joined with its own NVML device, so their
// telemetry and clock locks never go to the other card.
TEST_F(NvmlRun, CardsOfTwoPciDomainsAreNotConfused) {
  ::setenv("KOVRA_SIMNVML_DEVICES", "2", 1);
  ::setenv("KOVRA_CUDA_LIB", KOVRA_SIMCUDA_LIB, 1);
  ::setenv("KOVRA_SIM_GPUS", "2", 1);
  ::setenv("KOVRA_SIM_PCI", "0:1,1:1", 1);
  KernelLogSource none;
  none.journalctl = dir + "/no-journalctl";
  none.root = dir + "/noroot";
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, none);
  // The bus text leaves out domain 0 and spells out any other: "0:1" becomes "01:00.0" and "1:1"
  // becomes "0001:01:00.0". Matching on the bus number alone would give both cards the same
  // device.
  const std::string info = runner->info_json(false);
  EXPECT_NE(info.find("\"bus\":\"01:00.0\",\"cc\":\"8.6\",\"sms\":8,\"vram_mb\":8192,\"max_clock\":1905,\"nvml\":0}"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\"bus\":\"0001:01:00.0\",\"cc\":\"8.6\",\"sms\":8,\"vram_mb\":8192,\"max_clock\":1905,"
                      "\"nvml\":1}"),
            std::string::npos)
      << info;
}

TEST_F(NvmlRun, ACardNumberThatIsNotThereIsNamed) {
  ::setenv("KOVRA_CUDA_LIB", KOVRA_SIMCUDA_LIB, 1);
  ::setenv("KOVRA_SIM_GPUS", "2", 1);
  KernelLogSource none;
  none.journalctl = dir + "/no-journalctl";
  none.root = dir + "/noroot";
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, none);
  // start returns the reason for a refusal as text. With two cards the valid numbers are 0 and 1,
  // so 2 is the first one past the end.
  EXPECT_EQ(runner->start("rapid", 2, 87, ""), "no card 2 on this machine (its cards: 0, 1)");
  // A negative number is refused in the same way and does not stand for a default card.
  EXPECT_EQ(runner->start("maxim", -1, 87, ""), "no card -1 on this machine (its cards: 0, 1)");
}
