// The worker branch of kovra-gpu: one test step per process, events on stdout.
#pragma once
#include <string>
#include <vector>

#include "tester/base/test_args.h"

struct WorkerOptions {
  TestArgs args;
  bool info = false;
  bool help = false;
  bool bad = false;  // an argument the worker does not know
  std::string error;  // a value that is not a number of its kind: said, and exit 2
};

// Parses the arguments after "--worker".
WorkerOptions parse_worker_args(const std::vector<std::string>& argv);
extern const char* const kWorkerUsage;
// Runs the worker; returns the process exit code (some tests end the process themselves).
int worker_main(const std::vector<std::string>& argv);

// Entry points behind the dispatch.
int gpu_test(const TestArgs& a);
int sys_test(const TestArgs& a);
