// Processor package power from the RAPL energy counters under /sys/class/powercap.
#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"

namespace hw {

// The counters give energy, not power, so each call keeps its readings in memo and divides the
// growth since the previous call by the time between them: 30,000,000 µJ more over 2 s is 15 W.
// Until two samples can be compared the result is NaN.
double cpu_power_w(RaplMemo& memo, const Env& env) {
  std::string base = env.path("/sys/class/powercap/");
  double now = env.steady_now ? env.steady_now() : 0;
  std::map<std::string, uint64_t> cur;
  std::map<std::string, uint64_t> range;
  bool denied = false;
  for (const std::string& z : list_dir(base)) {
    // Package zones only ("intel-rapl:0"); subzones ("intel-rapl:0:0") are parts of a package.
    size_t colon = z.find(':');
    if (colon == std::string::npos || z.find(':', colon + 1) != std::string::npos) continue;
    if (z.compare(0, colon, "intel-rapl") != 0 && z.compare(0, colon, "amd-rapl") != 0) continue;
    std::string dir = base + z + "/";
    if (read_text(dir + "name").rfind("package", 0) != 0) continue;
    uint64_t e;
    if (!read_u64(dir + "energy_uj", e)) {
      denied = true;  // root-only on current kernels
      continue;
    }
    cur[z] = e;
    uint64_t r;
    if (read_u64(dir + "max_energy_range_uj", r)) range[z] = r;
  }
  double watts = kNaN;
  double dt = now - memo.t;
  // Equal sizes, plus every zone being found in memo below, mean both samples cover the same
  // packages; a package that came or went gives NaN, not a partial sum.
  if (memo.t >= 0 && dt > 0 && !cur.empty() && cur.size() == memo.energy_uj.size()) {
    double joules = 0;
    bool ok = true;
    for (const auto& [z, e] : cur) {
      auto p = memo.energy_uj.find(z);
      if (p == memo.energy_uj.end()) {
        ok = false;
        break;
      }
      uint64_t d;
      // With a range of 1000, 900 before and 50 now give 100 + 50 = 150.
      if (e >= p->second) d = e - p->second;
      else if (range.count(z) && range[z] > p->second) d = range[z] - p->second + e;  // the counter wrapped
      else d = 0;
      joules += static_cast<double>(d) / 1e6;
    }
    if (ok) watts = joules / dt;
  }
  // One readable package is enough to leave denied false.
  memo.denied = denied && cur.empty();
  memo.energy_uj = std::move(cur);
  memo.t = now;
  return watts;
}

}  // namespace hw
