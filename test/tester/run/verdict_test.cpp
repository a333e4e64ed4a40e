// The verdict of a run and the last line of the terminal mode: a run with steps that could not run
// is never reported as a pass.
#include <gtest/gtest.h>

#include <string>

#include "tester/cli/cli.h"
#include "tester/run/run_record.h"

namespace {

// Errors found win over a stop, a stop wins over steps that did not run, and a pass needs all four
// inputs clear. The reason is kept apart from the verdict, so errors plus a user stop give
// "fail/user".
TEST(RunVerdict, FaultsStopsAndStepsThatCouldNotRun) {
  struct Case {
    bool found, temp, user;
    uint32_t not_run;
    const char* want;
  };
  const Case cases[] = {
      {false, false, false, 0, "pass/"},         {true, false, false, 0, "fail/"},
      {false, false, false, 2, "incomplete/error"}, {true, false, false, 2, "fail/"},
      {false, true, false, 1, "stopped/temperature"}, {false, false, true, 1, "stopped/user"},
      {true, false, true, 1, "fail/user"},
  };
  for (const Case& c : cases) {
    std::string verdict, reason;
    run_verdict(c.found, c.temp, c.user, verdict, reason, c.not_run);
    // Joining both strings with a slash checks them in one go: "pass/" also demands an empty
    // reason.
    EXPECT_EQ(verdict + "/" + reason, c.want) << c.found << c.temp << c.user << c.not_run;
  }
}

TEST(TerminalResult, LineAndExitCode) {
  struct Case {
    const char* summary;
    uint32_t not_run;
    const char* line;
    int code;
  };
  const Case cases[] = {
      {R"({"ev":"summary","verdict":"pass","reason":""})", 0, "PASS - no errors found", 0},
      {R"({"ev":"summary","verdict":"fail","reason":""})", 0, "FAIL - errors found (see above)", 1},
      {R"({"ev":"summary","verdict":"incomplete","reason":"error"})", 3, "INCOMPLETE - 3 step(s) could not run", 1},
      {R"({"ev":"summary","verdict":"stopped","reason":"user"})", 0, "STOPPED", 1},
      {"", 0, "STOPPED", 1},
  };
  for (const Case& c : cases) {
    // Starts at -1, which no row expects, so a call that leaves the code unset fails the check
    // below.
    int code = -1;
    EXPECT_EQ(terminal_result(c.summary, c.not_run, code), c.line);
    EXPECT_EQ(code, c.code) << c.line;
  }
}

}  // namespace
