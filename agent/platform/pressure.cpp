// System load average (/proc/loadavg) and pressure stall information (/proc/pressure).
#include <cmath>
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"

namespace hw {

namespace {

// "avg10=0.12" inside a pressure line: the value after `key`.
double psi_field(std::string_view line, std::string_view key) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return kNaN;
  // The value runs to the next space, or to the end of the line. In "some avg10=0.12 avg60=0.05"
  // the key is at 5 and the space at 15, giving 15 - 5 - 6 = 4 characters, "0.12". The copy gives
  // strtod a terminated string.
  std::string v(line.substr(at + key.size(), line.find(' ', at) == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : line.find(' ', at) - at - key.size()));
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  return end == v.c_str() ? kNaN : d;
}

// Fills all three slots even when it returns false, so some may be NaN; the result tells whether
// the set is complete.
bool parse_psi_line(std::string_view line, double out[3]) {
  out[0] = psi_field(line, "avg10=");
  out[1] = psi_field(line, "avg60=");
  out[2] = psi_field(line, "avg300=");
  return !std::isnan(out[0]) && !std::isnan(out[1]) && !std::isnan(out[2]);
}

}  // namespace

PsiResource parse_pressure(std::string_view text) {
  PsiResource r;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    if (line.rfind("some ", 0) == 0) r.present = parse_psi_line(line, r.some) || r.present;
    else if (line.rfind("full ", 0) == 0) r.has_full = parse_psi_line(line, r.full);
  }
  // Full figures count only alongside a usable "some" line.
  if (!r.present) r.has_full = false;
  return r;
}

Pressure pressure(const Env& env) {
  Pressure p;
  static const char* kFiles[3] = {"/proc/pressure/cpu", "/proc/pressure/memory", "/proc/pressure/io"};
  // Same order as kFiles, since one index picks both. An unreadable file leaves its slot at the
  // defaults.
  PsiResource* slots[3] = {&p.cpu, &p.mem, &p.io};
  for (int i = 0; i < 3; ++i) {
    std::string text;
    if (!read_kept(env, env.path(kFiles[i]), text, 4096)) continue;
    *slots[i] = parse_pressure(text);
    p.present = p.present || slots[i]->present;
  }
  return p;
}

std::array<double, 3> load_avg(const Env& env) {
  std::array<double, 3> out = {kNaN, kNaN, kNaN};
  std::string text;
  if (!read_kept(env, env.path("/proc/loadavg"), text, 256)) return out;
  const char* p = text.c_str();
  for (double& v : out) {
    char* end = nullptr;
    double d = std::strtod(p, &end);
    // All or nothing: with "0.5 0.4" the third parse consumes nothing, and the two values already
    // read are dropped too.
    if (end == p) return {kNaN, kNaN, kNaN};
    v = d;
    p = end;
  }
  return out;
}

}  // namespace hw
