// The kovra-gpu executable as the orchestrator sees it: event lines and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_scan.h"
#include "tester/base/child.h"

namespace {

struct WorkerRun {
  int code;
  std::vector<std::string> lines;
  std::string out;
};

// Goes through env, which sets the variable for the child alone and then runs the executable, so
// the environment of the test process stays unchanged. The exit code is still that of kovra-gpu.
WorkerRun run(const std::vector<std::string>& args) {
  // No real driver here, and none may be picked up by accident.
  std::vector<std::string> argv = {"/usr/bin/env", "KOVRA_CUDA_LIB=/nonexistent/libcuda.so.1", KOVRA_GPU_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  WorkerRun r;
  r.code = run_capture(argv, r.out, 60000);
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    r.lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  return r;
}

// Gives one entry per output line, so an index into the result is also an index into r.lines.
std::vector<std::string> kinds(const WorkerRun& r) {
  std::vector<std::string> k;
  for (const auto& l : r.lines) k.push_back(json_string(l, "ev"));
  return k;
}

}  // namespace

TEST(WorkerExe, CpuMixEventSequence) {
  WorkerRun r = run({"--worker", "--test", "cpu_mix", "--seconds", "1"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto k = kinds(r);
  // Start, info, one tick, result and end make five lines at least. The indexes below rely on
  // this, so it is an ASSERT.
  ASSERT_GE(k.size(), 5u) << r.out;
  EXPECT_EQ(r.lines[0], R"({"ev":"start","test":"cpu_mix"})");
  EXPECT_EQ(k[1], "cpu_info");
  EXPECT_EQ(k[2], "cpu_tick");
  EXPECT_EQ(k[k.size() - 2], "result");
  EXPECT_EQ(r.lines.back(), R"({"ev":"end"})");
  // Looks at both ends of each line, which shows text cut off or mixed in from stderr, as
  // run_capture reads both streams.
  for (const auto& l : r.lines) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '}');
  }
  // The result is the line before the last; a missing mismatch field reads as -1 and fails as
  // well.
  EXPECT_EQ(json_number(r.lines[r.lines.size() - 2], "mismatch", -1), 0);
}

TEST(WorkerExe, SingleGemmWritesOneRunPerThread) {
  WorkerRun r = run({"--worker", "--test", "cpu_single_gemm", "--seconds", "0.05"});
  ASSERT_EQ(r.code, 0) << r.out;
  int starts = 0, isos = 0;
  for (const auto& k : kinds(r)) {
    starts += k == "cpu_iso_start";
    isos += k == "cpu_iso";
  }
  // The expected count comes from the worker's own second line, so the test does not depend on the
  // machine. If the field is missing, -1 can never equal a count.
  double cpus = json_number(r.lines[1], "cpus", -1);
  EXPECT_EQ(starts, cpus);
  EXPECT_EQ(isos, cpus);
}

TEST(WorkerExe, ExitCodesAndDispatch) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* line;  // a line that must be printed
  };
  // Refused arguments exit with 2, while help, version and info exit with 0, even when info
  // reports a missing driver. The values 'l' and '8O' contain letters that look like digits and
  // must not be read as 1 and 80.
  Case cases[] = {
      {{"--worker", "--test", "cpu_bogus"}, 2, R"({"ev":"error","msg":"unknown test cpu_bogus"})"},
      {{"--worker", "--test", "cpux"}, 2, nullptr},  // no underscore: a graphics test
      {{"--worker", "--info"}, 0, R"({"ev":"info","cuda":false,"error":"NVIDIA driver (CUDA) not found"})"},
      {{"--worker"}, 0, R"({"ev":"info","cuda":false,"error":"NVIDIA driver (CUDA) not found"})"},
      {{"--worker", "--bogus"}, 2, "kovra-gpu --worker: one test step, JSON lines on stdout"},
      {{"--worker", "-h"}, 0, "  --test isolate_alu|isolate_tensor|isolate_smem   one SM at a time"},
      {{"--version"}, 0, "kovra-gpu 1.2.1-beta"},
      {{"--help"}, 0, "Kovra GPU 1.2.1-beta - graphics card tester"},
      {{"--nonsense"}, 2, "  --port N  --bind ADDR  --no-browser  --data DIR  --version"},
      {{"--no-browser", "--bind", "abc"}, 2, "kovra-gpu: --bind: 'abc' is not a dotted IPv4 address (such as 127.0.0.1)"},
      {{"--port", "99999"}, 2, "kovra-gpu: --port: '99999' is not a port number (0 to 65535; 0 lets the system choose)"},
      {{"--port", "-1"}, 2, "kovra-gpu: --port: '-1' is not a port number (0 to 65535; 0 lets the system choose)"},
      {{"--run", "rapid", "--device", "l"}, 2, "kovra-gpu: --device: 'l' is not a card number (0 is the first card)"},
      {{"--run", "rapid", "--stop-temp", "8O"}, 2, "kovra-gpu: --stop-temp: '8O' is not a temperature in degrees C (60 to 95)"},
      {{"--worker", "--test", "alu", "--seconds", "5s"}, 2, R"({"ev":"error","msg":"--seconds: '5s' is not a number of 0 or more"})"},
  };
  for (const auto& c : cases) {
    WorkerRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.out;
    if (c.line) {
      bool found = false;
      // Compares whole lines at any position, because help and usage texts print many lines around
      // the expected one.
      for (const auto& l : r.lines) found = found || l == c.line;
      EXPECT_TRUE(found) << c.args.back() << "\n" << r.out;
    }
  }
  // The table checks only the exit code for cpux. This second run also requires the output to end
  // with an error event, whatever its message says.
  WorkerRun gpu = run({"--worker", "--test", "cpux"});
  ASSERT_FALSE(gpu.lines.empty());
  EXPECT_EQ(json_string(gpu.lines.back(), "ev"), "error");
}
