#include <gtest/gtest.h>

#include "tester/web/app_mode.h"

TEST(AppStop, QuitAndIdleExit) {
  struct Case {
    bool quit, browser, running;
    double idle_s;
    bool stop;
  };
  const Case cases[] = {
      {true, false, true, 0, true},       // a quit always ends it, even mid-run
      {false, true, false, 899, false},   // not idle long enough
      {false, true, false, 901, true},    // idle with its own browser tab
      {false, true, true, 5000, false},   // a running test keeps it alive
      {false, false, false, 1e6, false},  // started without a browser: no idle exit
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_should_stop(c.quit, c.browser, c.running, 10000 + c.idle_s, 10000), c.stop)
        << c.quit << c.browser << c.running << " " << c.idle_s;
}
