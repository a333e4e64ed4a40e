// The product itself: a processor run through the real workers, and the terminal mode.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "test/runner/run_support.h"
#include "tester/child.h"

using namespace runtest;

namespace {

// The code stays -1 unless the shell exited normally, so a run ended by a signal can't be mistaken
// for a real exit status.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs kovra-gpu with the arguments through the shell only to split its two output streams.
Outcome run_tester(const std::string& dir, const std::vector<std::string>& args, const std::string& env = "") {
  // The env text goes in front of the quoted program unquoted, so the shell takes NAME=value as an
  // assignment for this one command; a caller must quote the value itself.
  std::string cmd = env + " '" + std::string(KOVRA_GPU_EXE) + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // Both streams go to fixed names in dir, so a second call overwrites the first call's files;
  // they are read back into the Outcome before returning. Input comes from /dev/null, so the
  // program can't wait on a terminal.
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
  KernelLogSource src;
  // Both log sources point inside the test's own directory instead of at the machine's kernel log.
  src.journalctl = dir + "/no-journalctl";
  src.root = dir + "/noroot";
  runner = std::make_unique<Runner>(KOVRA_GPU_EXE, data, src);
  EXPECT_NE(runner->info_json(false).find("\"cuda\":false"), std::string::npos);
  Step s;
  s.id = "cpu_mix";
  s.label = "Procesor: stres toate nucleele";
  s.group = "cpu";
  s.args = {"--test", "cpu_mix", "--seconds", "0.3"};
  s.est_s = 1;
  // The default GpuDesc stands for no card: the journal's first line must then show index 0 and an
  // empty name.
  std::string sum = run({s}, GpuDesc());
  EXPECT_EQ(json_string(sum, "verdict"), "pass") << sum;
  EXPECT_NE(sum.find("\"sys\":[{\"ev\":\"result\",\"kind\":\"cpu_mix\","), std::string::npos) << sum;
  auto results = file_lines(data + "/results.jsonl");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(json_string(results[0], "run"), runner->run_id());
  EXPECT_EQ(json_string(results[0], "step"), "Procesor: stres toate nucleele");
  EXPECT_NE(results[0].find(",\"r\":{\"ev\":\"result\",\"kind\":\"cpu_mix\","), std::string::npos);
  EXPECT_EQ(count_of(journal(), "{\"ev\":\"step_end\",\"id\":\"cpu_mix\",\"status\":\"ok\"}"), 1u);
  EXPECT_NE(journal().front().find("\"gpu\":{\"index\":0,\"name\":\"\","), std::string::npos);
}

TEST_F(RunFixture, TerminalModeRefusesUnknownPlansAndMissingDrivers) {
  // The refusal comes after startup work: the banner, the info line and the data folders are all
  // expected even though the plan is unknown.
  Outcome bogus = run_tester(dir, {"--run", "bogus", "--data", data + "/a/b"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err, "kovra-gpu: unknown test plan\n");
  EXPECT_EQ(bogus.out.rfind("Kovra GPU 1.2.1-beta - graphics card tester\n", 0), 0u);
  EXPECT_NE(bogus.out.find("{\"app\":\"kovra-gpu\",\"version\":\"1.2.1-beta\",\"os\":\"linux\","), std::string::npos);
  struct stat st {};
  EXPECT_EQ(::stat((data + "/a/b/runs").c_str(), &st), 0) << "the data directory is created with its parents";

  // This plan name is accepted, so the run gets as far as loading the driver. Both refusals exit
  // with 2, and only the error text tells them apart.
  Outcome rapid = run_tester(dir, {"--run", "rapid", "--data", data}, "KOVRA_CUDA_LIB=/nonexistent/libcuda.so");
  EXPECT_EQ(rapid.code, 2);
  EXPECT_EQ(rapid.err, "kovra-gpu: NVIDIA driver (CUDA) not found\n");
}

TEST_F(RunFixture, TerminalModeRunsTheMapPlanWithTheSimulatedDriver) {
  const std::string simcuda = KOVRA_SIMCUDA_LIB;
  struct stat st {};
  ASSERT_EQ(::stat(simcuda.c_str(), &st), 0) << "simulated CUDA driver not built: " << simcuda;
  Outcome o = run_tester(dir, {"--run", "harta", "--data", data}, "KOVRA_CUDA_LIB='" + simcuda + "'");
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("[1/1] Harta nucleelor (o eroare provocată pe fiecare nucleu)\n"), std::string::npos) << o.out;
  // Compares the tail of the output, so nothing may follow the verdict line.
  EXPECT_EQ(o.out.substr(o.out.size() - std::string("\nRESULT: PASS - no errors found\n").size()),
            "\nRESULT: PASS - no errors found\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data + "/runs")) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  auto j = file_lines(data + "/runs/" + names[0]);
  ASSERT_GE(j.size(), 4u);
  // Records are numbered from 0 without gaps: the third line must carry n = 2. A line lacking n
  // yields -1, which matches no index.
  for (size_t i = 0; i < j.size(); ++i) EXPECT_EQ(json_number(j[i], "n", -1), static_cast<double>(i));
  EXPECT_NE(j.front().find("\"d\":{\"ev\":\"run\","), std::string::npos);
  EXPECT_NE(j.front().find("\"os\":\"linux\""), std::string::npos);
  EXPECT_NE(j.back().find("\"d\":{\"ev\":\"summary\",\"verdict\":\"pass\""), std::string::npos);
  // One skipped record is expected alongside the pass verdict and exit code 0, so a skip doesn't
  // fail the run.
  EXPECT_EQ(count_of(j, "\"status\":\"skipped\""), 1u);
}
