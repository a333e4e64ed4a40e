// The arguments of one worker test step, as the worker's command line gives them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/number_text.h"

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

// A card number as people and requests give it: the whole text one number from 0 to 1023. Anything
// else is refused, so a typo never tests another card than the one meant.
inline bool card_number(std::string_view text, int32_t& device) {
  int64_t n = 0;
  if (!whole_integer(text, n) || n < 0 || n > 1023) return false;
  device = static_cast<int32_t>(n);
  return true;
}
