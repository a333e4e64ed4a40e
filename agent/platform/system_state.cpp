// The system's own state: a pending reboot (/run/reboot-required) and systemd's failed units.
#include "agent/platform/hw.h"
#include "agent/platform/run_program.h"
#include "agent/platform/sysfs.h"

namespace hw {

bool run_capture(const std::vector<std::string>& argv, int timeout_ms, std::string& out) {
  out.clear();
  if (argv.empty()) return false;
  std::vector<std::string> args = argv;
  if (args[0].find('/') == std::string::npos) args[0] = find_program(argv[0], "");
  if (args[0].empty()) return false;
  RunResult r = run_program(args, timeout_ms);
  out = std::move(r.out);
  // An unknown exit code (the kernel reaped the child) counts as success, as before.
  return r.started && !r.timed_out && r.exit_code <= 0;
}

bool reboot_required(const Env& env) { return path_exists(env.path("/run/reboot-required")); }

bool systemd_running(const Env& env) { return path_exists(env.path("/run/systemd/system")); }

std::vector<std::string> parse_failed_units(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Without --plain each line starts with a status mark ("●", "*").
    if (i < line.size() && (static_cast<unsigned char>(line[i]) >= 0x80 || line[i] == '*')) {
      while (i < line.size() && line[i] != ' ') ++i;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    std::string_view unit = line.substr(i, j - i);
    // Unit names hold a type suffix ("x.service"); this leaves out headers and summary lines.
    if (unit.empty() || unit.find('.') == std::string_view::npos || unit.back() == '.') continue;
    out.emplace_back(unit);
  }
  return out;
}

bool query_failed_units(std::string& out) {
  return run_capture({"systemctl", "list-units", "--state=failed", "--plain", "--no-legend", "--no-pager", "--full"},
                     5000, out);
}

}  // namespace hw
