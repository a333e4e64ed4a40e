/*
 * Turns the command line into a TesterOptions, builds the help text and turns quit signals into a
 * flag. Parsing stops at the first argument it cannot use and reports it through error or bad
 * instead of printing or exiting, so the caller decides what follows. SIGINT and SIGTERM set
 * g_quit, which terminal_mode polls before it asks the runner to stop. Until install_quit_handler
 * has run, those signals keep the action they had before.
 */
#include "tester/cli/cli.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/listener.h"
#include "common/number_text.h"
#include "common/stop_temp.h"
#include "common/version.h"
#include "tester/base/test_args.h"

TesterOptions parse_tester_args(const std::vector<std::string>& argv) {
  TesterOptions o;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& opt = argv[i];
    // Advances i past the value, so the loop does not take it for an option. At the end of the
    // arguments it gives an empty string, which --port refuses below.
    auto next = [&]() -> std::string { return i + 1 < argv.size() ? argv[++i] : std::string(); };
    if (opt == "--port") {
      // A typo must not leave the app on another port (or open whatever listens on 7880).
      std::string v = next();
      int64_t port = 0;
      // Signs are tested apart from the parse, so "+80" and "-0" are refused as well. 65535
      // passes, 65536 does not.
      if (v.empty() || v[0] == '+' || v[0] == '-' || !whole_integer(v, port) || port > 65535) {
        o.error = "--port: '" + v + "' is not a port number (0 to 65535; 0 lets the system choose)";
        return o;
      }
      o.port = static_cast<int>(port);
    } else if (opt == "--bind") {
      o.bind = next();
      uint32_t addr = 0;
      if (!parse_ipv4(o.bind, addr)) {
        o.error = "--bind: '" + o.bind + "' is not a dotted IPv4 address (such as 127.0.0.1)";
        return o;
      }
    } else if (opt == "--no-browser") {
      o.open_browser = false;
    } else if (opt == "--run") {
      o.run = next();
    } else if (opt == "--device") {
      // A typo must not test another card than the one meant.
      std::string v = next();
      if (!card_number(v, o.device)) {
        o.error = "--device: '" + v + "' is not a card number (0 is the first card)";
        return o;
      }
    } else if (opt == "--stop-temp") {
      std::string v = next();
      if (!whole_double(v, o.stop_temp)) {
        o.error = "--stop-temp: '" + v + "' is not a temperature in degrees C (" + std::to_string(kStopTempLowest) +
                  " to " + std::to_string(kStopTempHighest) + ")";
        return o;
      }
    } else if (opt == "--data") {
      o.data_dir = next();
    } else if (opt == "--admin-group") {
      o.admin_group = next();
    } else if (opt == "--report-dir") {
      o.report_dir = next();
    } else if (opt == "--version") {
      // Returns at once: later arguments are not looked at, while an error in an earlier one has
      // already ended the parse.
      o.version = true;
      return o;
    } else if (opt == "--help" || opt == "-h") {
      o.help = true;
      return o;
    } else {
      o.bad = true;
      return o;
    }
  }
  return o;
}

std::string banner() {
  return std::string("Kovra GPU ") + kVersion + " - graphics card tester\n" +
         "Copyright (c) Kovra developers. Free to use on your own machines.\n"
         "Beta version: results are indicative; report problems to the developers.\n";
}

std::string usage_text() {
  // The exit codes listed here have to stay in step with terminal_mode and terminal_result.
  return banner() +
         "\n  kovra-gpu                      open the app (http://localhost:7880)\n"
         "  kovra-gpu --run rapid|complet|maxim [--device N] [--stop-temp C]\n"
         "                                 run a test plan in the terminal (exit 0 = pass)\n"
         "  --port N  --bind ADDR  --no-browser  --data DIR  --version\n"
         "  --admin-group GROUP            when run as root: members of GROUP may start and stop runs\n"
         "                                 (otherwise only root and the user who ran sudo may)\n"
         "  --report-dir DIR               with --run: write the run's summary (kovra-gpu-<device>.json)\n"
         "                                 and a node_exporter textfile (kovra-gpu-<device>.prom) there\n"
         "Exit codes of --run: 0 pass; 1 errors found, stopped or incomplete; 2 refused (no run).\n";
}

std::atomic<bool> g_quit{false};
std::atomic<double> g_last_request{0};

std::atomic<bool> g_second_signal_ends{false};

// exchange returns the old flag: a first Ctrl+C finds false and returns, a second finds true and,
// in terminal mode, exits with 128 + 2 = 130. _exit is allowed in a signal handler, where exit is
// not; it skips destructors and leaves buffered output unwritten.
static void on_quit_signal(int sig) {
  // The terminal run stops cleanly on the first signal; a second one means "now".
  if (g_quit.exchange(true) && g_second_signal_ends.load()) ::_exit(128 + sig);
}

void install_quit_handler() {
  // Zeroed flags leave SA_RESTART off, so a blocking accept that takes the signal returns EINTR
  // instead of resuming.
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}
