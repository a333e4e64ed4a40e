// Runs `kovra-gpu --worker` against the simulated driver and collects its event lines.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/json_scan.h"
#include "tester/base/child.h"


using Env = std::vector<std::pair<std::string, std::string>>;

// set_env clears all of these before it applies a case. Settings are made in the test process
// itself, so a name left out of this list would leak from one case into the next.
inline const char* const kSimSettings[] = {
    "KOVRA_SIM_GPUS",    "KOVRA_SIM_SMS",   "KOVRA_SIM_CC",          "KOVRA_SIM_VRAM_MB",  "KOVRA_SIM_BAD_SM",
    "KOVRA_SIM_HANG_SM", "KOVRA_SIM_FAIL",  "KOVRA_SIM_NO_TEXTURE",  "KOVRA_SIM_ORDER",    "KOVRA_SIM_STUCK",
    "KOVRA_SIM_PCIE_FLIPS", "KOVRA_SIM_SKIP_DTOH", "KOVRA_SIM_PERF", "KOVRA_KMSG",         "KOVRA_SIM_XID",
    "KOVRA_SIM_GPCS",    "KOVRA_SIM_SM_LAYOUT", "KOVRA_SIM_MAX_ALLOC_MB", "KOVRA_SIM_PCI",
    "KOVRA_SIM_SM_IDS",  "KOVRA_SIM_XID_PID", "KOVRA_SIM_XID_LATE"};

// The child inherits our environment: the simulator by default, then the case's settings.
inline void set_env(const Env& env) {
  // The default goes first so that a case can still replace the library path, as the runs without
  // a driver do.
  setenv("KOVRA_CUDA_LIB", KOVRA_SIM_LIB, 1);
  for (const char* name : kSimSettings) unsetenv(name);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

// code stays -1 until Child::wait has given the exit code.
struct WorkerRun {
  std::vector<std::string> lines;
  int code = -1;
};

inline WorkerRun run_worker(const std::vector<std::string>& args, const Env& env = {}, int seconds = 90) {
  set_env(env);
  WorkerRun r;
  Child c;
  std::string err;
  std::vector<std::string> argv = {"--worker"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(c.start(KOVRA_GPU_EXE, argv, err)) << err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string line;
  for (;;) {
    // 1 is a line, 0 means none came within 300 ms, and a negative value ends the output. The
    // short wait lets the deadline be checked even while the worker is silent.
    const int got = c.read_line(line, 300);
    if (got < 0) break;
    if (got == 1) r.lines.push_back(line);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "worker did not finish";
      // The kill must come before the wait below, which could otherwise block on a hung worker.
      c.kill();
      break;
    }
  }
  r.code = c.wait();
  return r;
}

// Keeps the order of output, so index i in the returned list is the i-th event of that kind.
inline std::vector<std::string> events(const WorkerRun& r, const std::string& ev) {
  std::vector<std::string> out;
  for (const std::string& l : r.lines)
    if (json_string(l, "ev") == ev) out.push_back(l);
  return out;
}

inline std::string dump(const WorkerRun& r) {
  std::string s;
  for (const std::string& l : r.lines) s += l + "\n";
  return s;
}

