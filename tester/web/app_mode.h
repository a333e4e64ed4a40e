// The app mode: the page and the API on the loopback until told to quit.
#pragma once

struct TesterOptions;

int app_mode(const TesterOptions& o);

inline constexpr double kAppIdleExitS = 900;

// When the app mode's accept loop ends: on a quit request or signal; or, only for an app that opened
// the browser itself, after kAppIdleExitS seconds without a request while no test runs.
bool app_should_stop(bool quit, bool opened_browser, bool run_active, double now, double last_request);
