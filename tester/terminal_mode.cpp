// Terminal mode: one plan run with its progress printed, and an exit code that tells the verdict.
#include <cstdio>

#include "tester/child.h"
#include "tester/cli.h"
#include "tester/runner.h"
#include "tester/terminal_echo.h"

int terminal_mode(const TesterOptions& o) {
  TerminalEcho echo;  // outlives the runner, whose run thread calls it
  Runner runner(self_exe(), o.data_dir);
  std::printf("%s\n%s\n\n", banner().c_str(), runner.info_json(false).c_str());
  std::fflush(stdout);
  runner.set_observer(&echo);
  std::string err = runner.start(o.run, o.device, o.stop_temp, "");
  if (!err.empty()) {
    std::fprintf(stderr, "kovra-gpu: %s\n", err.c_str());
    return 2;
  }
  runner.wait();
  std::string summary = runner.last_summary();
  std::printf("\n%s\n", summary.c_str());
  const char* result = "STOPPED";
  int code = 1;
  if (summary.find("\"verdict\":\"pass\"") != std::string::npos) {
    result = "PASS - no errors found";
    code = 0;
  } else if (summary.find("\"verdict\":\"fail\"") != std::string::npos) {
    result = "FAIL - errors found (see above)";
  }
  std::printf("\nRESULT: %s\n", result);
  std::fflush(stdout);
  return code;
}
