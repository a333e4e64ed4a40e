// kovrad: configuration from defaults, kovra.conf and the command line, then the agent itself.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/once.h"
#include "agent/agent_loop.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* home = std::getenv("HOME");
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
  bool once = apply_options(cfg, args, messages);
  std::fputs(messages.c_str(), stderr);
  if (once) return print_once(cfg);
  std::string err = resolve_state_dir(cfg, home);
  if (!err.empty()) {
    std::fprintf(stderr, "kovrad: state directory: %s\n", err.c_str());
    return 1;
  }
  return run_agent(cfg);
}
