#include <cstdio>

#include "tester/cli.h"

// The terminal run arrives with the orchestration; until then the option is refused.
int terminal_mode(const TesterOptions&) {
  std::fputs(usage_text().c_str(), stdout);
  return 2;
}
