// Runs of hand-built steps through real child processes (the scripted worker).
#include "test/tester/run/run_support.h"
#include "tester/cli/terminal_echo.h"

using namespace runtest;

namespace {

// Runs hand-built steps through a Runner whose worker plays back a small script, then checks what
// the run leaves behind: the summary, the journal, results.jsonl, cores.jsonl and the log of
// worker starts. Script lines are mostly worker output, while those with a leading `!` make the
// worker hang, exit, crash or repeat. run() blocks until the run has ended and reuses an existing
// runner, so settings such as the hang limit go in through make_runner() first. Tests that need a
// run in progress call launch() and then stop() and wait() themselves. `member` returns everything
// from the key to the end of the document, so its callers must bound what they count.
std::string member(const std::string& doc, const std::string& key) {
  size_t at = doc.find("\"" + key + "\":");
  return at == std::string::npos ? "" : doc.substr(at);
}

}  // namespace

TEST_F(RunFixture, WorkerLinesUpdateSummaryJournalAndFiles) {
  // The `bad` map lists SMs with their error counts, while an `iso` line names one SM. SM 6 is
  // reported both ways in a single line, SM 9 is clean, and the second tick has no map at all.
  script("a",
         "{\"ev\":\"start\",\"test\":\"alu\"}\n"
         "{\"ev\":\"tick\",\"bad\":{\"3\":2,\"7\":1}}\n"
         "{\"ev\":\"tick\"}\n"
         "{\"ev\":\"iso\",\"sm\":5,\"mismatch\":4}\n"
         "{\"ev\":\"iso\",\"sm\":6,\"mismatch\":4,\"bad\":{\"6\":4}}\n"
         "{\"ev\":\"iso\",\"sm\":9,\"mismatch\":0}\n"
         "{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3}\n"
         "{\"ev\":\"result\",\"kind\":\"disk\",\"errors\":0,\"path\":\"/tmp\",\"label\":\"Disc\"}\n"
         "{\"ev\":\"result\",\"kind\":\"vram\",\"errors\":2}\n"
         "{\"ev\":\"end\"}\n");
  std::string s = run({script_step("a", "a")});

  EXPECT_EQ(json_string(s, "verdict"), "fail");
  EXPECT_NE(s.find("\"bad_sms\":{\"3\":{\"mismatch\":2,\"crash\":0,\"events\":1,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"5\":{\"mismatch\":4,"), std::string::npos);
  EXPECT_NE(s.find("\"6\":{\"mismatch\":4,"), std::string::npos) << "an iso line with its own bad map counts once";
  EXPECT_NE(s.find("\"7\":{\"mismatch\":1,"), std::string::npos);
  // A clean SM must not get an entry, yet it counts as isolated in the next check, which covers
  // SMs 5, 6 and 9.
  EXPECT_EQ(s.find("\"9\":{"), std::string::npos);
  EXPECT_EQ(json_number(s, "isolated", -1), 3);
  EXPECT_EQ(json_number(s, "ram_errors", -1), 3);
  EXPECT_EQ(json_number(s, "disk_errors", -1), 0);
  EXPECT_EQ(json_number(s, "vram_errors", -1), 2);
  EXPECT_NE(s.find(",\"vram\":{\"ev\":\"result\",\"kind\":\"vram\",\"errors\":2}"), std::string::npos);
  // No perf result came in, so the key is left out rather than written empty.
  EXPECT_EQ(s.find("\"perf\":"), std::string::npos);
  EXPECT_NE(s.find("\"sys\":[{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3},{\"ev\":\"result\",\"kind\":\"disk\""),
            std::string::npos);
  EXPECT_EQ(json_string(s, "first_step"), "Pas a");

  auto results = file_lines(data + "/results.jsonl");
  // The ram and disk results are filed, the disk one even with zero errors; the vram result is
  // not.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(json_string(results[0], "run"), runner->run_id());
  EXPECT_EQ(json_string(results[0], "step"), "Pas a");
  EXPECT_NE(results[0].find(",\"r\":{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3}}"), std::string::npos);

  auto cores = file_lines(data + "/cores.jsonl");
  // One incident each for SMs 3, 7, 5 and 6, so a tick naming two SMs gives two lines.
  EXPECT_EQ(count_of(cores, "\"src\":\"run\",\"run\":\"" + runner->run_id() + "\",\"sm\":"), 4u);
  EXPECT_EQ(count_of(cores, "\"dev\":\"ram\",\"kind\":\"ram\",\"n\":3,\"test\":\"Pas a\",\"path\":\"\","
                            "\"msg\":\"erori la verificarea memoriei\""),
            1u);
  EXPECT_EQ(count_of(cores, "\"dev\":\"disk\""), 0u) << "no incident for a clean result";

  auto j = journal();
  ASSERT_GE(j.size(), 3u);
  // Record numbers must run from 0 without gaps, because state_json takes such a number as the
  // place to read on from.
  for (size_t i = 0; i < j.size(); ++i) EXPECT_EQ(json_number(j[i], "n", -1), static_cast<double>(i));
  // The header comes before any step has begun, so its step index is -1.
  EXPECT_NE(j.front().find("\"s\":-1,"), std::string::npos);
  EXPECT_NE(j.front().find("\"d\":{\"ev\":\"run\","), std::string::npos);
  EXPECT_NE(j.front().find("\"os\":\"linux\""), std::string::npos);
  EXPECT_NE(j.back().find("\"d\":{\"ev\":\"summary\""), std::string::npos);
  EXPECT_EQ(count_of(j, "\"d\":{\"ev\":\"step_end\",\"id\":\"a\",\"status\":\"ok\"}"), 1u);
  EXPECT_NE(runner->state_json(0).find("\"status\":\"done\""), std::string::npos);
}

// Output that is not a JSON object must neither fail the step nor get lost: it is kept as log
// text, whether it came from stdout or stderr.
TEST_F(RunFixture, GarbageFromTheWorkerBecomesLogRecords) {
  std::string long_text(500, 'x');
  script("g", "{\"ev\":\"start\"}\nnot json at all\n{\n!stderr driver says hi\n" + long_text +
                  "\n\n   \n{\"ev\":\"end\"}\n");
  std::string s = run({script_step("g", "g")});
  EXPECT_EQ(json_string(s, "verdict"), "pass");
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"log\",\"text\":\"not json at all\"}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"log\",\"text\":\"{\"}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"log\",\"text\":\"driver says hi\"}"), 1u);
  // The closing quote right after 400 characters shows that the 500-character line was cut, not
  // just matched in part.
  EXPECT_EQ(count_of(j, "{\"ev\":\"log\",\"text\":\"" + std::string(400, 'x') + "\"}"), 1u);
  EXPECT_EQ(count_of(j, "\"ev\":\"log\""), 4u) << "blank lines are dropped";
}

struct EarlyExitCase {
  const char* script;
  const char* msg;
};

// Names are picked by position, so this list must keep the order and length of the values below; a
// further case without a name would read past the array.
std::string early_exit_name(const testing::TestParamInfo<EarlyExitCase>& i) {
  static const char* const names[] = {"silent_exit", "exit_code_5", "lone_brace"};
  return names[i.index];
}

class EarlyExit : public RunFixture, public testing::WithParamInterface<EarlyExitCase> {};

// Without an `end` line even exit code 0 counts as a crash. The step has the default group "cores"
// and no target is known, so there is nowhere to resume and the worker starts once.
TEST_P(EarlyExit, WorkerEndingWithoutEndIsACrashWithoutResume) {
  script("e", GetParam().script);
  std::string s = run({script_step("e", "e")});
  EXPECT_EQ(json_string(s, "verdict"), "fail");
  EXPECT_EQ(json_number(s, "crashes", -1), 1);
  auto j = journal();
  EXPECT_EQ(count_of(j, std::string("{\"ev\":\"crash\",\"kind\":\"exit\",\"target\":-1,\"msg\":\"") + GetParam().msg +
                            "\"}"),
            1u);
  EXPECT_EQ(count_of(j, "\"status\":\"crash\""), 1u);
  EXPECT_EQ(worker_starts().size(), 1u);
  EXPECT_NE(s.find("\"crash_list\":[{\"step\":\"e\",\"sm\":-1,\"msg\":\""), std::string::npos);
}

// The last case leaves a lone brace without a newline, so the reader must also cope with an
// unfinished line when the output closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyExit,
    testing::Values(EarlyExitCase{"{\"ev\":\"start\"}\n", "test process ended unexpectedly (code 0)"},
                    EarlyExitCase{"{\"ev\":\"start\"}\n!exit 5\n", "test process ended unexpectedly (code 5)"},
                    EarlyExitCase{"!partial {", "test process ended unexpectedly (code 0)"}),
    early_exit_name);

// An `error` line makes the following exit code 2 an error, not a crash, and the next step still
// runs.
TEST_F(RunFixture, WorkerErrorEndsTheStepAsError) {
  script("x", "{\"ev\":\"start\"}\n{\"ev\":\"error\",\"msg\":\"no such device\"}\n!exit 2\n");
  script("ok", "{\"ev\":\"end\"}\n");
  std::string s = run({script_step("x", "x"), script_step("ok", "ok")});
  // Nothing was found, but a step could not run: that is no pass.
  EXPECT_EQ(json_string(s, "verdict"), "incomplete") << s;
  EXPECT_EQ(json_string(s, "reason"), "error") << s;
  EXPECT_EQ(runner->steps_not_run(), 1u);
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"x\",\"status\":\"error\"}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"ok\",\"status\":\"ok\"}"), 1u);
}

// Each start crashes on the SM it begins with, and the runner resumes one past it. The first start
// crashes on 17, the resumes begin at 18 to 29, and the crash on 29 ends the step because twelve
// resumes are used up.
TEST_F(RunFixture, IsolationCrashResumesAfterTargetAndGivesUpAfterTwelveResumes) {
  script("c", "{\"ev\":\"start\"}\n!crash_from 17\n");
  std::string s = run({script_step("isolate_alu", "c", "isolate")});
  auto starts = worker_starts();
  // Asserted, since the loop below indexes up to starts[12].
  ASSERT_EQ(starts.size(), 13u);
  EXPECT_EQ(starts[0].find("--from"), std::string::npos);
  for (int k = 1; k <= 12; ++k)
    EXPECT_NE(starts[k].find("--from " + std::to_string(17 + k)), std::string::npos) << starts[k];
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"resume\",\"from\":18}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"resume\",\"from\":29}"), 1u);
  EXPECT_EQ(count_of(j, "\"ev\":\"resume\""), 12u);
  // Thirteen crashes still close the step just once; the crash total counts them one by one.
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"isolate_alu\",\"status\":\"crash\"}"), 1u);
  EXPECT_EQ(json_number(s, "crashes", -1), 13);
  EXPECT_NE(s.find("\"17\":{\"mismatch\":0,\"crash\":1,"), std::string::npos);
  EXPECT_NE(s.find("\"29\":{\"mismatch\":0,\"crash\":1,"), std::string::npos);
}

// The same script that resumes in the isolation test must start just once here, first because of
// the group and then because the card has no SMs.
TEST_F(RunFixture, CrashOutsideIsolationOrWithoutSmsDoesNotResume) {
  script("c", "{\"ev\":\"start\"}\n!crash_from 17\n");
  run({script_step("cores", "c", "cores")});
  EXPECT_EQ(worker_starts().size(), 1u);
  run({script_step("iso", "c", "isolate")}, test_card(0));
  // The start log belongs to the fixture's folder, not to a run, so 2 means one start for each
  // run.
  EXPECT_EQ(worker_starts().size(), 2u) << "a card without SMs is never resumed";
  EXPECT_EQ(count_of(journal(), "\"ev\":\"resume\""), 0u);
}

// A hanging worker can't say which SM it was on. The runner takes the one from the last
// `iso_start`, here 5, and resumes from 6.
TEST_F(RunFixture, HangAfterIsoStartBlamesTheCurrentSmAndResumesAfterIt) {
  // The `[first]` lines play on the start without --from and the `[resumed]` ones after it, with
  // $FROM replaced by the resume value, here 6.
  script("h",
         "[first] {\"ev\":\"iso_start\",\"sm\":5}\n"
         "[first] !hang\n"
         "[resumed] {\"ev\":\"iso_start\",\"sm\":$FROM}\n"
         "[resumed] {\"ev\":\"iso\",\"sm\":$FROM,\"mismatch\":0}\n"
         "[resumed] {\"ev\":\"end\"}\n");
  // Has to come before run(), which would otherwise make a runner with the default limit. The
  // limit also shows up in the expected message as "1 s".
  make_runner().set_hang_limit(1.0);
  std::string s = run({script_step("isolate_alu", "h", "isolate")});
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"crash\",\"kind\":\"hang\",\"target\":5,\"msg\":\"GPU stopped responding (no output "
                        "for 1 s)\"}"),
            1u);
  auto starts = worker_starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[1].find("--from 6"), std::string::npos);
  EXPECT_EQ(count_of(j, "\"status\":\"crash\""), 1u) << "a crashed step stays crashed after a good resume";
  EXPECT_NE(s.find("\"5\":{\"mismatch\":0,\"crash\":1,"), std::string::npos);
  // Only SM 6 finished its test; SM 5 hung before its `iso` line.
  EXPECT_EQ(json_number(s, "isolated", -1), 1);
}

struct StopCase {
  const char* before_hang;
  const char* verdict;
};

class StopDuringStep : public RunFixture, public testing::WithParamInterface<StopCase> {};

// The script never ends by itself, so this uses launch() in place of run(), which would wait for
// it.
TEST_P(StopDuringStep, KillsTheWorkerAndStartsNoFurtherStep) {
  script("slow", std::string("{\"ev\":\"start\",\"test\":\"slow\"}\n") + GetParam().before_hang + "!hang\n");
  script("never", "{\"ev\":\"end\"}\n");
  Runner& r = make_runner();
  ASSERT_EQ(r.launch("test", {script_step("slow", "slow"), script_step("never", "never")}, test_card(), 87), "");
  // Stopping before the worker has spoken would test a different case, so wait until its start
  // line is in the journal.
  ASSERT_TRUE(wait_for_record("\"test\":\"slow\""));
  r.stop();
  // The summary and the final step record are read only once the run has ended.
  r.wait();
  std::string s = r.last_summary();
  // A finding made before the stop turns "stopped" into "fail", while the reason is "user" both
  // times.
  EXPECT_EQ(json_string(s, "verdict"), GetParam().verdict);
  EXPECT_EQ(json_string(s, "reason"), "user");
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"slow\",\"status\":\"stopped\"}"), 1u);
  EXPECT_EQ(count_of(j, "\"ev\":\"step\",\"id\":\"never\""), 0u);
  EXPECT_EQ(worker_starts().size(), 1u);
}

// The verdict doubles as the test name, so each case needs a different one made of letters or
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, StopDuringStep,
                         testing::Values(StopCase{"", "stopped"},
                                         StopCase{"{\"ev\":\"tick\",\"bad\":{\"2\":1}}\n", "fail"}),
                         [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.verdict); });

// hunt_2 reports SM 12, so the remaining hunt rounds have nothing to add and are skipped, while
// the isolation step must still run to test the SMs one by one.
TEST_F(RunFixture, HuntRoundsAfterTheFirstErrorAreSkippedButIsolationRuns) {
  script("clean", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  script("bad", "{\"ev\":\"start\"}\n{\"ev\":\"tick\",\"bad\":{\"12\":1}}\n{\"ev\":\"end\"}\n");
  std::vector<Step> steps = {script_step("hunt_1", "clean", "hunt"), script_step("hunt_2", "bad", "hunt"),
                             script_step("hunt_3", "clean", "hunt"), script_step("hunt_4", "clean", "hunt"),
                             script_step("isolate_sgemm", "clean", "isolate")};
  std::string s = run(steps);
  EXPECT_EQ(json_string(s, "verdict"), "fail");
  auto j = journal();
  for (const char* id : {"hunt_3", "hunt_4"}) {
    // A skipped step is still opened and closed in the journal, but with est_s 0 although
    // script_step set it to 1.
    EXPECT_EQ(count_of(j, std::string("{\"ev\":\"step\",\"id\":\"") + id + "\",\"label\":\"Pas " + id +
                              "\",\"est_s\":0,\"clock\":0}"),
              1u);
    EXPECT_EQ(count_of(j, std::string("{\"ev\":\"step_end\",\"id\":\"") + id + "\",\"status\":\"skipped\"}"), 1u);
  }
  EXPECT_EQ(count_of(j, "{\"ev\":\"skip\",\"why\":\"error found - going to per-core tests\"}"), 2u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"isolate_sgemm\",\"status\":\"ok\"}"), 1u);
  // Started: hunt_1, hunt_2 and isolate_sgemm.
  EXPECT_EQ(worker_starts().size(), 3u);
  EXPECT_EQ(json_number(s, "skipped", -1), 0) << "only clock steps count as skipped";
}

// A clock step that can't lock the clock is counted as skipped and leaves the verdict at "pass",
// unlike a step that ends in an error, which makes the run incomplete.
TEST_F(RunFixture, ClockStepWithoutLockIsSkippedAndTheRunPasses) {
  // No script named "never" is written, as the worker must not be started for this step.
  Step clk = script_step("clk_gemm_960", "never");
  clk.group = "clock";
  clk.clock = 960;
  std::string s = run({clk});  // the card has no NVML index, so nothing can lock it
  EXPECT_EQ(json_string(s, "verdict"), "pass");
  EXPECT_EQ(json_number(s, "skipped", -1), 1);
  auto j = journal();
  EXPECT_EQ(count_of(j, "{\"ev\":\"skip\",\"why\":\"clock lock needs administrator rights\",\"detail\":\"\"}"), 1u);
  EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"clk_gemm_960\",\"status\":\"skipped\"}"), 1u);
  EXPECT_TRUE(worker_starts().empty());
}

// Two steps of 1501 bad ticks make 3002 findings. The incident file stops at 3000 and the
// summary's error list at 500, but the SM's own counts go on to 3002.
TEST_F(RunFixture, IncidentAndBadEventCapsHoldPerRun) {
  script("many", "{\"ev\":\"start\"}\n!repeat 1501 {\"ev\":\"tick\",\"bad\":{\"3\":1}}\n{\"ev\":\"end\"}\n");
  std::string s = run({script_step("m1", "many"), script_step("m2", "many")});
  EXPECT_EQ(file_lines(data + "/cores.jsonl").size(), 3000u);
  EXPECT_NE(s.find("\"3\":{\"mismatch\":3002,\"crash\":0,\"events\":3002,"), std::string::npos);
  // `errors` is the last key in this summary, as there is no perf or vram result, so counting to
  // the end of the text counts this list alone.
  std::string errors = member(s, "errors");
  size_t n = 0;
  for (size_t at = errors.find("{\"t\":"); at != std::string::npos; at = errors.find("{\"t\":", at + 1)) ++n;
  EXPECT_EQ(n, 500u);

  // A second run starts its own count.
  run({script_step("m3", "many")});
  // The file is appended to across runs: 3000 lines from before plus 1501, which is under the new
  // run's cap, give 4501.
  EXPECT_EQ(file_lines(data + "/cores.jsonl").size(), 4501u);
}

TEST_F(RunFixture, SummaryListsFiftyOfSeventyCrashes) {
  script("crashy", "{\"ev\":\"start\"}\n!repeat 70 {\"ev\":\"crash\",\"target\":-1,\"msg\":\"x\"}\n{\"ev\":\"end\"}\n");
  std::string s = run({script_step("cr", "crashy")});
  EXPECT_EQ(json_number(s, "crashes", -1), 70);
  std::string list = member(s, "crash_list");
  // Cut at the first closing bracket to leave later keys out; this works because the message "x"
  // contains none.
  list = list.substr(0, list.find(']'));
  size_t n = 0;
  for (size_t at = list.find("{\"step\":"); at != std::string::npos; at = list.find("{\"step\":", at + 1)) ++n;
  EXPECT_EQ(n, 50u);
  EXPECT_TRUE(file_lines(data + "/cores.jsonl").empty()) << "crashes without a target name no SM";
}

// The CPU counterpart of SM isolation: the crash names no target, so it is charged to thread 11
// from the last `cpu_iso_start`, and the worker restarts at 12.
TEST_F(RunFixture, CpuIsolationCrashChargesTheThreadAndResumesAfterIt) {
  script("ci",
         "[first] {\"ev\":\"cpu_iso_start\",\"cpu\":11}\n"
         "[first] {\"ev\":\"crash\",\"kind\":\"fault\",\"target\":-1,\"msg\":\"boom\"}\n"
         "[resumed] {\"ev\":\"end\"}\n");
  std::string s = run({script_step("cpu_single", "ci", "cpu_iso")});
  EXPECT_NE(s.find("\"bad_cpus\":{\"11\":{\"mismatch\":0,\"crash\":1,\"first_step\":\"Pas cpu_single\"}}"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("{\"step\":\"cpu_single\",\"cpu\":11,\"msg\":\"boom\"}"), std::string::npos);
  auto starts = worker_starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[1].find("--from 12"), std::string::npos);
  EXPECT_EQ(count_of(file_lines(data + "/cores.jsonl"), "\"dev\":\"cpu\",\"cpu\":11,\"kind\":\"crash\",\"n\":0"), 1u);
}

// The order matters: the preset and driver refusals need an idle runner, the others a run in
// progress.
TEST_F(RunFixture, StartRefusesUnknownPresetsAndASecondRun) {
  script("slow", "{\"ev\":\"start\",\"test\":\"slow\"}\n!hang\n");
  Runner& r = make_runner();
  EXPECT_EQ(r.start("bogus", 0, 87, ""), "unknown test plan");
  EXPECT_EQ(r.start("rapid", 0, 87, ""), "NVIDIA driver (CUDA) not found") << "the info error text is returned";
  // launch() takes the card and steps as given, so it works where start() has just failed for want
  // of a driver. The stop temperature 200 is passed to see it limited to 95.
  ASSERT_EQ(r.launch("test", {script_step("slow", "slow")}, test_card(), 200), "");
  EXPECT_EQ(r.launch("test", {script_step("slow", "slow")}, test_card(), 87), "a test is already running");
  // The same kind of call failed on the driver above; now the running test is reported first.
  EXPECT_EQ(r.start("tot", 0, 87, ""), "a test is already running");
  EXPECT_NE(r.state_json(0).find("\"stop_temp\":95,"), std::string::npos) << "stop temperature is clamped";
  // The script hangs, so the test ends the run itself.
  r.stop();
  r.wait();
}

TEST_F(RunFixture, TerminalEchoShowsProgressFindingsAndCrashes) {
  script("a",
         "{\"ev\":\"start\"}\n{\"ev\":\"perf\",\"tflops\":1}\n{\"ev\":\"tick\",\"bad\":{\"3\":2}}\n"
         "{\"ev\":\"iso\",\"sm\":4,\"mismatch\":0}\n{\"ev\":\"iso\",\"sm\":5,\"mismatch\":2}\n"
         "{\"ev\":\"cpu_tick\",\"badcpu\":{\"2\":1}}\n{\"ev\":\"sms\",\"n\":4}\n{\"ev\":\"end\"}\n");
  script("b", "{\"ev\":\"start\"}\n!crash_from 7\n");
  Runner& r = make_runner();
  TerminalEcho echo;
  // The observer has to be set before run() starts the steps, or the first lines would be missed.
  r.set_observer(&echo);
  // run() returns after the run has ended, so everything echoed falls between the two capture
  // calls.
  testing::internal::CaptureStdout();
  run({script_step("a", "a"), script_step("b", "b")});
  std::string out = testing::internal::GetCapturedStdout();
  // The SM messages are cut where the time of day would follow, since that changes from run to
  // run. -1 MHz and -1 C are what is shown when there is no reading.
  for (const char* want : {"[1/2] Pas a\n", "    {\"ev\":\"perf\",\"tflops\":1}\n", "    ! eroare SM 3  la ",
                           ", Pas a, -1 MHz, -1 C\n", "    {\"ev\":\"iso\",\"sm\":5,\"mismatch\":2}\n",
                           "    ! procesor: firul 2 a dat rezultate greșite (Pas a)\n", "[2/2] Pas b\n",
                           "    {\"ev\":\"crash\",\"kind\":\"kg_alu\",\"target\":7,\"msg\":\"launch failed\"}\n",
                           "    ! blocare SM 7  la ", "    CRASH on SM 7\n"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n--- in ---\n" << out;
  EXPECT_EQ(out.find("\"sm\":4"), std::string::npos) << "a clean iso line is not echoed";
  EXPECT_EQ(out.find("\"ev\":\"sms\""), std::string::npos);
}
