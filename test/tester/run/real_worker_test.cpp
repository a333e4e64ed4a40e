// The product itself: a processor run through the real workers, and the terminal mode (the core
// map on the simulated card, a stop by signal).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "test/tester/run/run_support.h"
#include "tester/base/child.h"
#include "tester/coremap/kernel_log.h"
#include "tester/base/clocks.h"

using namespace runtest;

namespace {

// The code stays -1 when the shell did not exit normally, so it cannot be mistaken for one of the
// tester's own exit codes.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs kovra-gpu with the arguments through the shell only to split its two output streams.
Outcome run_tester(const std::string& dir, const std::vector<std::string>& args, const std::string& env = "") {
  // The env text goes in front of the command without quotes, so that the shell takes it as
  // variable assignments for this one process. Values that hold spaces therefore carry their own
  // quotes. Arguments are wrapped in single quotes here and must not contain one themselves.
  std::string cmd = env + " '" + std::string(KOVRA_GPU_EXE) + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // Both files are truncated at each call, so a test that calls this several times reads the
  // output of the latest run alone. Standard input is /dev/null, so the tester cannot wait for a
  // terminal.
  cmd += " >'" + dir + "/out.txt' 2>'" + dir + "/err.txt' </dev/null";
  Outcome o;
  int st = std::system(cmd.c_str());
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  read_file(dir + "/out.txt", o.out);
  read_file(dir + "/err.txt", o.err);
  return o;
}

}  // namespace

TEST_F(RunFixture, ProcessorRunThroughRealWorkersWritesResults) {
  // Both places to look for a kernel log lie under the test's own directory and are not created
  // here, so faults logged by the host cannot enter the result.
  KernelLogSource src;
  src.journalctl = dir + "/no-journalctl";
  src.root = dir + "/noroot";
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, src);
  EXPECT_NE(runner->info_json(false).find("\"cuda\":false"), std::string::npos);
  Step s;
  s.id = "cpu_mix";
  s.label = "Procesor: stres toate nucleele";
  s.group = "cpu";
  // These are arguments for the real executable, not for a scripted worker, so the step spends its
  // 0.3 s on actual processor work.
  s.args = {"--test", "cpu_mix", "--seconds", "0.3"};
  s.est_s = 1;
  // The default GpuDesc stands for no chosen card. It shows up in the journal's first record as
  // index 0 with an empty name, which the last check of this test looks for.
  std::string sum = run({s}, GpuDesc());
  EXPECT_EQ(json_string(sum, "verdict"), "pass") << sum;
  EXPECT_NE(sum.find("\"sys\":[{\"ev\":\"result\",\"kind\":\"cpu_mix\","), std::string::npos) << sum;
  // A line of results.jsonl wraps the worker's own result event in "r" and adds the run id and the
  // step's label. The label is stored, not the id "cpu_mix".
  auto results = file_lines(data + "/results.jsonl");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json_string(results[0], "run"), runner->run_id());
  EXPECT_EQ(json_string(results[0], "step"), "Procesor: stres toate nucleele");
  EXPECT_NE(results[0].find(",\"r\":{\"ev\":\"result\",\"kind\":\"cpu_mix\","), std::string::npos);
  EXPECT_EQ(count_of(journal(), "{\"ev\":\"step_end\",\"id\":\"cpu_mix\",\"status\":\"ok\"}"), 1u);
  EXPECT_NE(journal().front().find("\"gpu\":{\"index\":0,\"name\":\"\","), std::string::npos);
}

TEST_F(RunFixture, TerminalModeRefusesUnknownPlansAndMissingDrivers) {
  Outcome bogus = run_tester(dir, {"--run", "bogus", "--data", data + "/a/b"});
  // Exit code 2 stands for a refusal. The tests below expect 0 for a pass and 1 for a run that
  // started but was stopped or left incomplete.
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err, "kovra-gpu: unknown test plan\n");
  // rfind with position 0 matches at the start of the text alone, so the banner has to be the
  // first thing printed.
  EXPECT_EQ(bogus.out.rfind("Kovra GPU 1.2.1-beta - graphics card tester\n", 0), 0u);
  EXPECT_NE(bogus.out.find("{\"app\":\"kovra-gpu\",\"version\":\"1.2.1-beta\",\"os\":\"linux\","), std::string::npos);
  struct stat st {};
  EXPECT_EQ(::stat((data + "/a/b/runs").c_str(), &st), 0) << "the data directory is created with its parents";

  // Naming a library that does not exist gives the same refusal on a machine that has a real
  // driver.
  Outcome rapid = run_tester(dir, {"--run", "rapid", "--data", data}, "KOVRA_CUDA_LIB=/nonexistent/libcuda.so");
  EXPECT_EQ(rapid.code, 2);
  EXPECT_EQ(rapid.err, "kovra-gpu: NVIDIA driver (CUDA) not found\n");

  // With a report directory, the refusal replaces an older result there.
  const std::string reports = dir + "/textfile";
  // The old content makes the check below meaningful: without it, a report left by someone else
  // could not be told from one written by this refusal.
  make_dirs(reports);
  write_file_atomic(reports + "/kovra-gpu-0.prom", "stale\n");
  Outcome refused = run_tester(dir, {"--run", "rapid", "--data", data, "--report-dir", reports},
                               "KOVRA_CUDA_LIB=/nonexistent/libcuda.so");
  EXPECT_EQ(refused.code, 2);
  std::string prom;
  ASSERT_TRUE(read_file(reports + "/kovra-gpu-0.prom", prom));
  // The newline in front ties the metric to the start of a line, so a comment line that mentions
  // it would not match.
  EXPECT_NE(prom.find("\nkovra_gpu_last_run_verdict{device=\"0\",verdict=\"refused\"} 1\n"), std::string::npos) << prom;

  // A report directory that cannot be written is refused before anything runs.
  write_file_atomic(dir + "/plain", "x");
  // The parent of "sub" is a regular file, so the directory cannot be made whatever the user's
  // rights are. Taking away write permission would not stop a test run as root.
  Outcome nowhere = run_tester(dir, {"--run", "harta", "--data", data, "--report-dir", dir + "/plain/sub"});
  EXPECT_EQ(nowhere.code, 2);
  EXPECT_NE(nowhere.err.find("kovra-gpu: report directory not writable: "), std::string::npos) << nowhere.err;
  EXPECT_EQ(nowhere.out, "") << "refused before the banner";
}

// A driver that is installed but does not start: the terminal says which error, with its code.
TEST_F(RunFixture, TerminalModeNamesTheDriversStartError) {
  // The simulated library is found and loaded, unlike the missing one in the test above, so the
  // failure has to come from its start. The missing NVML library keeps a real one on the machine
  // out of the test.
  const std::string env = "KOVRA_CUDA_LIB='" + std::string(KOVRA_SIMCUDA_LIB) + "' KOVRA_NVML_LIB=/nonexistent";
  Outcome o = run_tester(dir, {"--run", "rapid", "--data", data}, env + " KOVRA_SIM_FAIL=init:803");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err,
            "kovra-gpu: NVIDIA driver (CUDA) could not start: system has unsupported display driver / cuda driver "
            "combination (803)\n");
  // The same error also has to reach the information document on standard output, where a program
  // would read it.
  EXPECT_NE(o.out.find("\"error\":\"NVIDIA driver (CUDA) could not start: "), std::string::npos) << o.out;
}

// A core map that could not be made says why in the terminal, and is no pass.
TEST_F(RunFixture, TerminalModeTellsWhyTheMapWasNotMade) {
  // This log is empty but readable, so in the "no context" case the log cannot be the reason for
  // the failure. The "unreadable log" case uses a path below a regular file, which gives "Not a
  // directory".
  const std::string kmsg = dir + "/kmsg";
  write_file_atomic(kmsg, "");
  write_file_atomic(dir + "/plain", "");  // a file where the log's folder should be
  const std::string sim = "KOVRA_CUDA_LIB='" + std::string(KOVRA_SIMCUDA_LIB) + "' KOVRA_NVML_LIB=/nonexistent KOVRA_SIM_SMS=2";
  // The what text is both the trace label and the name of the case's data directory. It contains a
  // space, which works because run_tester quotes its arguments.
  struct Case {
    const char* what;
    std::string env;
    std::string line;
  } cases[] = {
      {"unreadable log", sim + " KOVRA_KMSG='" + dir + "/plain/kmsg'",
       "    {\"ev\":\"error\",\"msg\":\"core map not made: the kernel log cannot be read: Not a directory\"}\n"},
      {"no context", sim + " KOVRA_KMSG='" + kmsg + "' KOVRA_SIM_FAIL=context",
       "    {\"ev\":\"error\",\"msg\":\"SM scan: create context: out of memory (2)\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run_tester(dir, {"--run", "harta", "--data", data + "/" + c.what}, c.env);
    // The code is 1 and not 2, because the run was accepted and started; it was its one step that
    // could not be done.
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nRESULT: INCOMPLETE - 1 step(s) could not run\n"), std::string::npos) << o.out;
    // A failed map must leave no smmap.txt behind, since a later start would load it as if the
    // places were known. Each case has its own data directory, so neither can see a file of the
    // other.
    struct stat st {};
    EXPECT_NE(::stat((data + "/" + c.what + "/smmap.txt").c_str(), &st), 0);
  }
}

// The lowest SM hangs while the isolation test calibrates on it: the hang names that SM and the
// test goes on with the others.
TEST_F(RunFixture, HangWhileCalibratingNamesTheSmAndTheRestIsTested) {
  ::setenv("KOVRA_CUDA_LIB", KOVRA_SIMCUDA_LIB, 1);
  ::setenv("KOVRA_NVML_LIB", "/nonexistent", 1);
  ::setenv("KOVRA_SIM_SMS", "4", 1);
  ::setenv("KOVRA_SIM_HANG_SM", "0", 1);
  KernelLogSource none;
  none.journalctl = dir + "/no-journalctl";
  none.root = dir + "/noroot";
  // The simulation variables above have to be set before this line, because the Runner reads its
  // environment when it is made.
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, none);
  // A low hang limit and a 5 ms pause before resuming keep the test short, as it has to sit
  // through one real hang.
  runner->set_hang_limit(3);
  runner->set_resume_pause_ms(5);
  Step s;
  s.id = "iso_alu";
  s.label = "Izolare ALU";
  s.group = "isolate";
  s.args = {"--test", "isolate_alu", "--seconds", "0.1"};
  // The card description has 4 SMs to agree with KOVRA_SIM_SMS, so SMs 0 to 3 exist on both sides.
  const std::string sum = run({s}, test_card(4));
  // The order matters: the journal is copied while the runner still exists, then the runner is
  // destroyed, and the variables are removed last. Changing the environment while a thread of the
  // runner might read it is not allowed for, and leftover variables would leak into later tests.
  auto j = journal();
  runner.reset();
  for (const char* v : {"KOVRA_CUDA_LIB", "KOVRA_NVML_LIB", "KOVRA_SIM_SMS", "KOVRA_SIM_HANG_SM"}) ::unsetenv(v);
  // Exactly one crash record means that SM 0 was not tried again after its hang.
  EXPECT_EQ(count_of(j, "\"ev\":\"crash\",\"kind\":\"hang\",\"target\":0,"), 1u);
  // Of the 4 SMs, the one that hung gives no isolation result, which leaves 4 - 1 = 3 records.
  EXPECT_EQ(count_of(j, "\"ev\":\"iso\",\"kind\":\"alu\""), 3u) << "SMs 1 to 3 tested after the hang";
  EXPECT_EQ(json_string(sum, "verdict"), "fail") << sum;
  EXPECT_NE(sum.find("\"bad_sms\":{\"0\":{"), std::string::npos) << sum;
}

// SM number -> physical place of the simulated card: not the identity, as on a real chip.
const char* const kLayout = "3.1.0,0.0.1,2.2.1,1.0.0,0.2.0,3.0.1";

TEST_F(RunFixture, TerminalModeMapsEverySmFromTheDriversXidLines) {
  const std::string simcuda = KOVRA_SIMCUDA_LIB;
  struct stat st {};
  // Checked first, so that a library that was not built is reported by name instead of as a
  // puzzling failure of the run.
  ASSERT_EQ(::stat(simcuda.c_str(), &st), 0) << "simulated CUDA driver not built: " << simcuda;
  // An entry of kLayout is GPC.TPC.SM, and the key numbers the SMs inside a GPC as TPC * 2 + SM.
  // SM 2 is "2.2.1", so 2 * 2 + 1 = 5 gives "GPC2/T1_5"; SM 0 is "3.1.0", so 1 * 2 + 0 = 2 gives
  // "GPC3/T1_2".
  const SmMap expected = {{"GPC3/T1_2", 0}, {"GPC0/T1_1", 1}, {"GPC2/T1_5", 2},
                          {"GPC1/T1_0", 3}, {"GPC0/T1_4", 4}, {"GPC3/T1_1", 5}};
  const std::string kmsg = dir + "/kmsg";
  // The simulated driver words its faults in two ways, as Xid 13 or as Xid 31, and both must lead
  // to the same map. Each form gets its own data directory, while the kernel log path is shared.
  for (const std::string form : {"bracket", "gpcclient"}) {
    SCOPED_TRACE(form);
    const std::string d = data + "/" + form;
    const std::string env = "KOVRA_CUDA_LIB='" + simcuda + "' KOVRA_KMSG='" + kmsg + "' KOVRA_SIM_SMS=6 KOVRA_SIM_XID=" +
                            form + " KOVRA_SIM_SM_LAYOUT=" + kLayout + " KOVRA_NVML_LIB=/nonexistent";
    Outcome o = run_tester(dir, {"--run", "harta", "--data", d}, env);
    EXPECT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("[1/1] Harta nucleelor (o eroare provocată pe fiecare nucleu)\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    SM 0: GPC3 / TPC1 / SM0\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    SM 5: GPC3 / TPC0 / SM1\n"), std::string::npos) << o.out;
    // Compares the tail of the output, so nothing may be printed after the result line.
    EXPECT_EQ(o.out.substr(o.out.size() - std::string("\nRESULT: PASS - no errors found\n").size()),
              "\nRESULT: PASS - no errors found\n");

    EXPECT_EQ(load_smmap(d), expected);
    std::vector<std::string> entries;
    // Lines that start with '#' are remarks. The others hold an SM number and the driver's message
    // it was placed by, so loading the map works the places out from that text again.
    for (const auto& l : file_lines(d + "/smmap.txt"))
      if (l[0] != '#') entries.push_back(l);
    ASSERT_EQ(entries.size(), 6u);
    const std::string xid = form == "bracket" ? "13" : "31";
    for (size_t sm = 0; sm < entries.size(); ++sm)
      EXPECT_EQ(entries[sm].rfind(std::to_string(sm) + " Xid (PCI:0000:01:00): " + xid + ", pid=", 0), 0u) << entries[sm];
    // The temporary name must be gone once the map is in place; a leftover would point to an
    // unfinished save.
    struct stat tmp {};
    EXPECT_NE(::stat((d + "/smmap.txt.tmp").c_str(), &tmp), 0);

    // The run happened in another process, so its id is not known here. The directory is new for
    // this form, so the single file in it has to be the journal.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d + "/runs")) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    auto j = file_lines(d + "/runs/" + names[0]);
    EXPECT_EQ(count_of(j, "\"ev\":\"map\",\"sm\":"), 6u);
    EXPECT_EQ(count_of(j, "{\"ev\":\"map\",\"sm\":2,\"loc\":\"GPC2 / TPC2 / SM1\",\"xid\":" + xid + "}"), 1u);
    EXPECT_EQ(count_of(j, "{\"ev\":\"map_saved\",\"placed\":6,\"sms\":6}"), 1u);
    EXPECT_EQ(count_of(j, "{\"ev\":\"step_end\",\"id\":\"map\",\"status\":\"ok\"}"), 1u);
    EXPECT_TRUE(file_lines(d + "/cores.jsonl").empty()) << "provoked faults are no incidents";
  }

  // Later the driver reports another program's fault on SM 4's place: the incident names SM 4.
  const std::string d = data + "/bracket";
  const double boot = boot_time("/");
  ASSERT_GT(boot, 0);
  // The kernel log stamps its lines in microseconds since boot, so the wall clock is converted: a
  // moment 1000 s after boot becomes 1000000000.
  const long long usec = static_cast<long long>((wall_now() - boot) * 1e6);
  // The place GPC 0, TPC 2, SM 0 is "0.2.0", entry 4 of kLayout. The process named is not the
  // tester, so the fault is recorded although no run is going on.
  append_line(kmsg, "3,5000," + std::to_string(usec) +
                        ",-;NVRM: Xid (PCI:0000:01:00): 13, pid=4242, name=python3, Graphics SM Warp Exception on "
                        "(GPC 0, TPC 2, SM 0): Out Of Range Address");
  ::setenv("KOVRA_KMSG", kmsg.c_str(), 1);
  KernelLogSource src = kernel_log_source_from_env();
  ::unsetenv("KOVRA_KMSG");
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, d, src);
  runner->import_journal();  // the log thread may be reading it too; the record is written once
  std::vector<std::string> cores;
  // Waits up to 300 * 100 ms = 30 s, because the record may come from the log thread instead of
  // the call above.
  for (int i = 0; i < 300 && cores.empty(); ++i) {
    cores = file_lines(d + "/cores.jsonl");
    if (cores.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(cores.size(), 1u);
  // The fallback -5 is no SM number, so a record without the field fails the check visibly.
  EXPECT_EQ(json_number(cores[0], "sm", -5), 4) << cores[0];
  EXPECT_EQ(json_string(cores[0], "loc"), "GPC0 / TPC2 / SM0");
  EXPECT_EQ(json_string(cores[0], "src"), "driver");
  EXPECT_NE(runner->cores_json().find("\"3\":\"GPC1 / TPC0 / SM0\""), std::string::npos);
}

namespace {

// Starts `kovra-gpu --run rapid` on the simulated card and returns once the first step shows.
bool start_terminal_run(Child& c, const std::string& data, std::string& out) {
  // The lines read here stay in out, so that read_rest can add to them and a failing check can
  // print the whole session.
  std::string err;
  if (!c.start(KOVRA_GPU_EXE, {"--run", "rapid", "--data", data}, err)) return false;
  std::string line;
  for (int i = 0; i < 400; ++i) {  // 120 s at most
    // A result of 1 is a line, a negative one means the output has ended, and anything else is a
    // wait of 300 ms without a line. Lines use up turns as well, so a talkative child reaches the
    // limit sooner.
    const int got = c.read_line(line, 300);
    if (got < 0) return false;
    if (got == 1) out += line + "\n";
    // The header of the first step, such as "[1/1] ...", proves that the run is under way. A
    // signal sent earlier could arrive during start-up and test something else.
    if (got == 1 && line.rfind("[1/", 0) == 0) return true;
  }
  return false;
}

// Everything the child still writes, until it ends (or 120 s pass).
void read_rest(Child& c, std::string& out) {
  std::string line;
  for (int i = 0; i < 400; ++i) {
    const int got = c.read_line(line, 300);
    if (got < 0) return;
    if (got == 1) out += line + "\n";
  }
  // This failure does not end the test by itself: the caller goes on to wait for the child.
  ADD_FAILURE() << "kovra-gpu did not end";
}

// Child::start is given no environment, unlike run_tester, so the simulated card is set up in this
// process for the child to inherit.
class TerminalSignal : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    ::setenv("KOVRA_CUDA_LIB", KOVRA_SIMCUDA_LIB, 1);
    ::setenv("KOVRA_NVML_LIB", "/nonexistent/libnvidia-ml.so.1", 1);
    ::setenv("KOVRA_KMSG", (dir + "/kmsg").c_str(), 1);
    ::setenv("KOVRA_SIM_SMS", "3", 1);
  }
  void TearDown() override {
    // The fixture is taken down while the variables still exist, and removing them afterwards
    // keeps the simulation out of later tests.
    RunFixture::TearDown();
    for (const char* v : {"KOVRA_CUDA_LIB", "KOVRA_NVML_LIB", "KOVRA_KMSG", "KOVRA_SIM_SMS"}) ::unsetenv(v);
  }
};

}  // namespace

TEST_F(TerminalSignal, FirstSignalStopsTheRunAndWritesTheSummary) {
  Child c;
  std::string out;
  ASSERT_TRUE(start_terminal_run(c, data, out)) << out;
  // The signal goes to the tester's process alone, not to a process group as Ctrl+C in a terminal
  // would send it, so stopping the worker is left to the tester.
  ASSERT_EQ(::kill(static_cast<pid_t>(c.pid), SIGINT), 0);
  read_rest(c, out);
  // A run stopped by the user is no pass, so the code is 1. That is still an ordinary exit, unlike
  // the one after a second signal.
  EXPECT_EQ(c.wait(), 1) << out;
  EXPECT_NE(out.find("kovra-gpu: stopping the run"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"ev\":\"summary\","), std::string::npos) << out;
  EXPECT_NE(out.find("\"reason\":\"user\""), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - std::string("\nRESULT: STOPPED\n").size()), "\nRESULT: STOPPED\n") << out;
}

TEST_F(TerminalSignal, SecondSignalEndsAtOnce) {
  Child c;
  std::string out;
  ASSERT_TRUE(start_terminal_run(c, data, out)) << out;
  // Two kinds, so that the kernel cannot merge them into one pending signal.
  ASSERT_EQ(::kill(static_cast<pid_t>(c.pid), SIGINT), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(c.pid), SIGTERM), 0);
  read_rest(c, out);
  const int code = c.wait();
  // Either signal may be handled last, so both codes are accepted: 128 + 15 = 143 for SIGTERM and
  // 128 + 2 = 130 for SIGINT.
  EXPECT_TRUE(code == 128 + SIGTERM || code == 128 + SIGINT) << code << "\n" << out;
  // The immediate end skips the closing lines that a stopped run prints.
  EXPECT_EQ(out.find("RESULT:"), std::string::npos) << out;
}

// The fleet report of a finished run: the summary as printed, and the textfile with its verdict.
TEST_F(RunFixture, TerminalModeReportDirGetsTheSummaryAndTheTextfile) {
  const std::string simcuda = KOVRA_SIMCUDA_LIB;
  const std::string reports = dir + "/textfile";
  const std::string env = "KOVRA_CUDA_LIB='" + simcuda + "' KOVRA_KMSG='" + dir + "/kmsg' KOVRA_SIM_SMS=6 " +
                          "KOVRA_SIM_XID=bracket KOVRA_SIM_SM_LAYOUT=" + kLayout + " KOVRA_NVML_LIB=/nonexistent";
  // The report directory is not created by this test, so the tester has to make it.
  Outcome o = run_tester(dir, {"--run", "harta", "--data", data, "--report-dir", reports}, env);
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  std::string json, prom;
  ASSERT_TRUE(read_file(reports + "/kovra-gpu-0.json", json));
  ASSERT_TRUE(read_file(reports + "/kovra-gpu-0.prom", prom));
  EXPECT_EQ(json.rfind("{\"ev\":\"summary\",\"verdict\":\"pass\"", 0), 0u) << json;
  // The whole file content has to appear in the output at the start of a line, so the report and
  // the printed summary cannot drift apart.
  EXPECT_NE(o.out.find("\n" + json), std::string::npos) << json;
  EXPECT_NE(prom.find("\nkovra_gpu_last_run_verdict{device=\"0\",verdict=\"pass\"} 1\n"), std::string::npos) << prom;
  // The pattern stops at the opening quote of run_id, because its value differs from run to run.
  EXPECT_NE(prom.find("\nkovra_gpu_last_run_info{device=\"0\",preset=\"harta\",run_id=\""), std::string::npos) << prom;
}
