// The arguments of one worker test step, as the worker's command line gives them.
#pragma once
#include <cstdint>
#include <string>

struct TestArgs {
  std::string test;
  int32_t device = 0;
  double seconds = 30;
  uint32_t seed = 1;
  int32_t sm = -1;
  int32_t passes = 1;
  double max_gb = 0;
  std::string path;
  std::string label;
};
