// kovra-gpu's command line outside the worker branch.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/stop_temp.h"

struct TesterOptions {
  int port = 7880;
  std::string bind = "127.0.0.1";
  bool open_browser = true;
  std::string run;  // preset for the terminal mode; empty means app mode
  int device = 0;
  double stop_temp = kStopTempDefault;
  std::string data_dir;  // empty: the default under HOME
  std::string admin_group;  // app mode run as root: members may start and stop runs too
  std::string report_dir;  // terminal mode: where the summary and the textfile report go; empty: none
  bool version = false;
  bool help = false;
  bool bad = false;  // an argument we do not know
  std::string error;  // a value that cannot be used ("--port 99999"): said and exit 2
};

TesterOptions parse_tester_args(const std::vector<std::string>& argv);
// Banner opening the terminal and app modes, ending with a line feed.
std::string banner();
std::string usage_text();

// The terminal mode (the app mode lives with the web server).
int terminal_mode(const TesterOptions& o);
// The "RESULT:" text of a terminal run from its summary, and the exit code (0 only for a pass).
std::string terminal_result(const std::string& summary, uint32_t steps_not_run, int& code);

// Set by SIGINT, SIGTERM and the quit request; read by the app's accept loop.
extern std::atomic<bool> g_quit;
// Unix seconds of the last HTTP request (the app's idle exit).
extern std::atomic<double> g_last_request;
void install_quit_handler();
// Set by the terminal mode: a signal that comes after the quit flag is set ends the process at once.
extern std::atomic<bool> g_second_signal_ends;
