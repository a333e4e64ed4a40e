/*
 * Starts the program as a worker, a terminal run or the app, depending on its arguments. Options
 * are checked in a fixed order, and the data directory is settled before either interactive mode
 * begins. Usage problems exit with 2, a directory that cannot be prepared with 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/tester_files.h"
#include "common/version.h"
#include "tester/cli/cli.h"
#include "tester/worker/worker.h"
#include "tester/web/app_mode.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Tested before option parsing, so worker arguments never reach parse_tester_args();
  // DeviceInfo::refresh() starts the program this way.
  if (!args.empty() && args[0] == "--worker")
    return worker_main(std::vector<std::string>(args.begin() + 1, args.end()));

  TesterOptions o = parse_tester_args(args);
  if (o.version) {
    std::printf("kovra-gpu %s\n", kVersion);
    return 0;
  }
  if (!o.error.empty()) {
    std::fprintf(stderr, "kovra-gpu: %s\n", o.error.c_str());
    return 2;
  }
  // Help wins over a bad option and exits with 0.
  if (o.help || o.bad) {
    std::fputs(usage_text().c_str(), stdout);
    return o.help ? 0 : 2;
  }
  if (o.data_dir.empty()) o.data_dir = tester_data_dir();
  if (o.data_dir.empty()) {
    std::fprintf(stderr, "kovra-gpu: no home folder (HOME is unset and the user has none): give --data DIR\n");
    return 2;
  }
  std::string err = make_private_dirs(o.data_dir);
  if (!err.empty()) {
    std::fprintf(stderr, "kovra-gpu: data directory: %s\n", err.c_str());
    return 1;
  }
  install_quit_handler();
  return o.run.empty() ? app_mode(o) : terminal_mode(o);
}
