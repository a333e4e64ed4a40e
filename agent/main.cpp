// kovrad: configuration from defaults, kovra.conf and the command line, then the agent itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/once.h"
#include "agent/agent_loop.h"
#include "common/text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A system unit often has no HOME: the password database's home, never a shared place.
  const std::string home_text = home_dir();
  const char* home = home_text.empty() ? nullptr : home_text.c_str();
  FirstPass first = scan_first_pass(args, default_config_path(home));
  if (first.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (first.version) {
    std::fputs(version_notice().c_str(), stdout);
    return 0;
  }
  Config cfg;
  std::string messages;
  load_config_file(cfg, first.config_path, messages);
  std::string bad_option;
  bool once = apply_options(cfg, args, bad_option);
  std::fputs(messages.c_str(), stderr);
  if (!bad_option.empty()) {
    std::fprintf(stderr, "kovrad: %s\n", bad_option.c_str());
    return 2;
  }
  if (once) return print_once(cfg);
  std::string err = resolve_state_dir(cfg, home);
  if (!err.empty()) {
    std::fprintf(stderr, "kovrad: state directory: %s\n", err.c_str());
    return 1;
  }
  return run_agent(cfg);
}
