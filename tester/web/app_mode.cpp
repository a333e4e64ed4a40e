// The app mode: serve the page and the API on the loopback until told to quit.
#include <cstdio>
#include <cstdlib>

#include "tester/base/child.h"
#include "tester/cli/cli.h"
#include "tester/run/runner.h"
#include "tester/base/clocks.h"
#include "tester/web/api.h"
#include "tester/web/app_mode.h"
#include "tester/web/http_server.h"

using namespace tester_http;

bool app_should_stop(bool quit, bool opened_browser, bool run_active, double now, double last_request) {
  if (quit) return true;
  // One started for the agent ("--no-browser") must stay until it is told to quit.
  return opened_browser && !run_active && now - last_request > kAppIdleExitS;
}

int app_mode(const TesterOptions& o) {
  std::string url = "http://localhost:" + std::to_string(o.port) + "/";
  std::string err;
  if (!http_listen(o.bind, o.port, err)) {
    // Most likely our own app already runs there: the user lands on it.
    std::fprintf(stderr, "kovra-gpu: %s - opening %s\n", err.c_str(), url.c_str());
    if (o.open_browser) open_browser(url);
    return 0;
  }
  // "--port 0" lets the system choose; the address and the Host check use the real one.
  int port = http_port() > 0 ? http_port() : o.port;
  url = "http://localhost:" + std::to_string(port) + "/";
  std::printf("%s\nKovra GPU: %s  (Ctrl+C to quit)\n", banner().c_str(), url.c_str());
  std::fflush(stdout);

  {
    Runner runner(self_exe(), o.data_dir);
    g_last_request.store(wall_now());
    if (o.open_browser) open_browser(url);
    std::string warning;
    const LocalAdmins admins =
        local_admins(o.admin_group, "kovra-gpu", "kovra-gpu --admin-group GROUP", std::getenv("SUDO_UID"), warning);
    if (!warning.empty()) std::fprintf(stderr, "kovra-gpu: --admin-group: %s\n", warning.c_str());
    ApiContext ctx{std::to_string(port), o.bind, o.data_dir, runner, g_quit, g_last_request, &admins};
    http_serve([&ctx](const HttpReq& req) { return api_handle(ctx, req); },
               [&] {
                 return app_should_stop(g_quit.load(), o.open_browser, runner.is_running(), wall_now(),
                                        g_last_request.load());
               });
    runner.stop();
    runner.wait();
    // Requests still inside the handler use the runner: it lives until they are done.
    // Reads that have not reached the handler yet are dropped by the server within one
    // receive time-out.
    while (!http_wait_idle(1000)) {
    }
    // A start that slipped in while we were closing ends here too.
    runner.stop();
    runner.wait();
  }
  return 0;
}
