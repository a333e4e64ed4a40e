// Processor counters (/proc/stat), current frequencies (cpufreq, else /proc/cpuinfo) and the
// frequency policy (governor, energy preference, boost, driver mode).
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"

namespace hw {

std::vector<CpuTicks> cpu_times(const Env& env) {
  std::vector<CpuTicks> out;
  std::string text;
  if (!read_kept(env, env.path("/proc/stat"), text, 1 << 20)) return out;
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

// "cpu MHz" of every "processor" block (x86 kernels; virtual machines often have no cpufreq).
static void cpuinfo_freqs(const Env& env, std::vector<double>& out) {
  std::string text;
  if (!read_kept(env, env.path("/proc/cpuinfo"), text, 8 << 20)) return;
  std::string_view rest = text, line;
  long cpu = -1;
  while (next_line(rest, line)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string val(line.substr(colon + 1));
    if (key == "processor") {
      cpu = std::strtol(val.c_str(), nullptr, 10);
    } else if (key == "cpu MHz" && cpu >= 0 && static_cast<size_t>(cpu) < out.size()) {
      char* end = nullptr;
      double mhz = std::strtod(val.c_str(), &end);
      if (end != val.c_str() && mhz > 0) out[static_cast<size_t>(cpu)] = mhz;
    }
  }
}

std::vector<double> cpu_freqs_mhz(size_t count, const Env& env) {
  std::vector<double> out(count, kNaN);
  std::string base = env.path("/sys/devices/system/cpu/cpu");
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    uint64_t khz = 0;
    if (read_kept_u64(env, base + std::to_string(i) + "/cpufreq/scaling_cur_freq", khz) && khz > 0) {
      out[i] = static_cast<double>(khz) / 1000.0;
      any = true;
    }
  }
  if (!any) cpuinfo_freqs(env, out);
  return out;
}

CpuPolicy cpu_policy(const Env& env) {
  CpuPolicy p;
  std::string cpu = env.path("/sys/devices/system/cpu/");
  std::string pol = cpu + "cpu0/cpufreq/";
  p.gov = read_kept_text(env, pol + "scaling_governor");
  p.epp = read_kept_text(env, pol + "energy_performance_preference");
  std::string driver = read_kept_text(env, pol + "scaling_driver");
  uint64_t v = 0;
  if (read_kept_u64(env, cpu + "cpufreq/boost", v) || read_kept_u64(env, pol + "boost", v)) p.boost = v == 1;
  else if (read_kept_u64(env, cpu + "intel_pstate/no_turbo", v)) p.boost = v == 0;
  // The mode files stay after the driver declined (amd_pstate "disable" under acpi-cpufreq).
  std::string status;
  if (driver.rfind("intel", 0) == 0) status = read_kept_text(env, cpu + "intel_pstate/status");
  else if (driver.rfind("amd", 0) == 0) status = read_kept_text(env, cpu + "amd_pstate/status");
  p.pstate = driver;
  if (!status.empty() && !driver.empty()) p.pstate += " " + status;
  return p;
}

}  // namespace hw
