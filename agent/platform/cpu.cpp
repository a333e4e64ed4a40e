// Processor counters (/proc/stat) and current frequencies (cpufreq).
#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"

namespace hw {

std::vector<CpuTicks> cpu_times(const Env& env) {
  std::vector<CpuTicks> out;
  std::string text;
  if (!read_small(env.path("/proc/stat"), text, 1 << 20)) return out;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    uint64_t n = take_u64(line);
    if (n >= 65536) continue;
    uint64_t f[8] = {};  // user nice system idle iowait irq softirq steal
    for (uint64_t& x : f) x = take_u64(line);
    CpuTicks t;
    t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
    t.total = t.busy + f[3] + f[4];
    // An offline CPU has no line: it keeps an all-zero entry so positions stay CPU numbers.
    if (out.size() <= n) out.resize(n + 1);
    out[n] = t;
  }
  return out;
}

std::vector<double> cpu_freqs_mhz(size_t count, const Env& env) {
  std::vector<double> out(count, kNaN);
  std::string base = env.path("/sys/devices/system/cpu/cpu");
  for (size_t i = 0; i < count; ++i) {
    uint64_t khz = 0;
    if (read_u64(base + std::to_string(i) + "/cpufreq/scaling_cur_freq", khz) && khz > 0)
      out[i] = static_cast<double>(khz) / 1000.0;
  }
  return out;
}

}  // namespace hw
