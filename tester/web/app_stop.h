// When the app mode's accept loop ends.
#pragma once

inline constexpr double kAppIdleExitS = 900;

// On a quit request or signal; or, only for an app that opened the browser itself, after
// kAppIdleExitS seconds without a request while no test runs.
bool app_should_stop(bool quit, bool opened_browser, bool run_active, double now, double last_request);
