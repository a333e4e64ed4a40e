#include <cstdio>

#include "tester/cli.h"

// The app mode arrives with the HTTP server; until then the usage is printed.
int app_mode(const TesterOptions&) {
  std::fputs(usage_text().c_str(), stdout);
  return 2;
}
