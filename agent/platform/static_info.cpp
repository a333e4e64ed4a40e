// The machine's fixed description: os-release, kernel, DMI, processor topology, caches, cpufreq limits.
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

// Tries /etc/os-release first and the /usr/lib copy only when that cannot be read. One matching
// pair of quotes is stripped, so PRETTY_NAME="Example 1" gives Example 1. An empty name keeps the
// search going, and the last resort is "Linux".
static std::string os_pretty_name(const Env& env) {
  std::string text;
  if (!read_small(env.path("/etc/os-release"), text, 65536) &&
      !read_small(env.path("/usr/lib/os-release"), text, 65536))
    return "Linux";
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    if (!starts_with(line, "PRETTY_NAME=")) continue;
    std::string v = trim(line.substr(12));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return "Linux";
}

// Kernel size texts ("1280K", "32M") in bytes.
static uint64_t cache_size_bytes(const std::string& s) {
  // strtoull stops at the first character that is not a digit, and that character alone picks the
  // unit: "1280K" gives 1280 << 10 = 1310720. Text without digits gives 0, which the callers treat
  // as no cache.
  char* end = nullptr;
  uint64_t v = std::strtoull(s.c_str(), &end, 10);
  if (end && (*end == 'K' || *end == 'k')) v <<= 10;
  else if (end && (*end == 'M' || *end == 'm')) v <<= 20;
  return v;
}

static std::string size_text(uint64_t bytes) {
  // Per-core L2 caches are often below a megabyte: show those in KB rather than "0 MB".
  if (bytes < (1u << 20)) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes >> 20) + " MB";
}

// One logical CPU as /proc/cpuinfo describes it. -1 marks a number the file did not give; init()
// settles package and core before using them as keys.
struct CpuInfoEntry {
  int32_t cpu = -1, package = -1, core = -1;
  std::string model;
  std::string cache;  // "cache size" ("8192 KB"), for kernels without cache sysfs
};

// Describes the caches of cpu0 alone, not a total over the machine. core_of must be complete
// before the call, because the hybrid count uses it to merge threads.
static void read_cache_text(Static& s, const Env& env,
                            const std::map<int32_t, std::pair<int32_t, int32_t>>& core_of,
                            const std::string& cpuinfo_cache) {
  std::string base = env.path("/sys/devices/system/cpu/cpu0/cache");
  uint64_t l2 = 0, l3 = 0;
  for (const std::string& idx : list_dir(base)) {
    if (suffix_number(idx, "index") < 0) continue;
    std::string dir = base + "/" + idx;
    std::string level = read_text(dir + "/level");
    std::string type = read_text(dir + "/type");
    if (type == "Instruction") continue;
    uint64_t size = cache_size_bytes(read_text(dir + "/size"));
    if (level == "2") l2 = size;
    if (level == "3") l3 = size;
  }
  std::string text;
  if (l2 > 0) text = "L2 " + size_text(l2);
  if (l3 > 0) text += std::string(text.empty() ? "" : " · ") + "L3 " + size_text(l3);
  // No cache sysfs (some virtual machines): cpuinfo's "cache size", whose level the kernel does not say.
  if (text.empty() && !cpuinfo_cache.empty()) {
    uint64_t bytes = cache_size_bytes(cpuinfo_cache);
    if (bytes > 0) text = "Cache " + size_text(bytes);
  }
  // Hybrid processors: the kernel lists performance and efficiency CPUs under two PMU devices.
  auto count_cores = [&](const std::string& file) {
    // A set of (package, core) pairs counts the threads of one core once: CPUs 0-3 on cores 0, 0,
    // 1, 1 give 2. A CPU missing from core_of gets the key (-1, cpu), which cannot meet a real
    // pair because init() leaves no negative package.
    std::set<std::pair<int32_t, int32_t>> cores;
    for (int32_t c : parse_cpu_list(read_text(env.path(file)))) {
      auto it = core_of.find(c);
      cores.insert(it != core_of.end() ? it->second : std::make_pair(-1, c));
    }
    return static_cast<int>(cores.size());
  };
  // A missing file reads as empty text and gives 0, so the split appears only when both kinds are
  // present.
  int p = count_cores("/sys/devices/cpu_core/cpus");
  int e = count_cores("/sys/devices/cpu_atom/cpus");
  if (p > 0 && e > 0)
    text += std::string(text.empty() ? "" : " · ") + std::to_string(p) + " nuclee performanță + " +
            std::to_string(e) + " eficiență";
  s.cache = text;
}

bool init(Static& s, const Env& env) {
  // cores_phys and packages are accumulated further down, so a second call on the same object must
  // start from defaults.
  s = Static();
  s.os = os_pretty_name(env);
  std::string release = read_text(env.path("/proc/sys/kernel/osrelease"));
  std::string host = read_text(env.path("/proc/sys/kernel/hostname"));
  // uname() describes the running kernel. It may fill gaps only when env maps "/" to itself; under
  // another root it would mix this machine's facts into that tree's.
  if (env.path("/") == "/") {
    struct utsname u;
    if ((release.empty() || host.empty()) && ::uname(&u) == 0) {
      if (release.empty()) release = u.release;
      if (host.empty()) host = u.nodename;
    }
  }
  s.kernel = release.empty() ? "" : "Linux " + release;
  s.host = host;

  std::string dmi = env.path("/sys/class/dmi/id/");
  s.vendor = read_text(dmi + "sys_vendor");
  s.model = read_text(dmi + "product_name");
  s.board = read_text(dmi + "board_name");
  s.bios = read_text(dmi + "bios_version");
  s.bios_date = read_text(dmi + "bios_date");

  // /proc/cpuinfo: one block per logical CPU, separated by blank lines.
  std::string info;
  // The result is not checked: a file that cannot be opened leaves info empty, the loop yields no
  // CPUs and the /proc/stat fallback takes over.
  read_small(env.path("/proc/cpuinfo"), info, 8 << 20);
  std::vector<CpuInfoEntry> cpus;
  std::string_view rest = info, line;
  CpuInfoEntry cur;
  // A block without a "processor" number is dropped, but cur is reset either way so that its
  // values do not leak into the next CPU.
  auto flush = [&] {
    if (cur.cpu >= 0) cpus.push_back(cur);
    cur = CpuInfoEntry();
  };
  while (next_line(rest, line)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (trim(line).empty()) flush();
      continue;
    }
    std::string key = trim(line.substr(0, colon));
    std::string val = trim(line.substr(colon + 1));
    if (key == "processor") {
      // A new "processor" line also closes the previous entry, for listings without blank lines
      // between CPUs.
      if (cur.cpu >= 0) flush();
      cur.cpu = std::atoi(val.c_str());
    } else if (key == "physical id") {
      cur.package = std::atoi(val.c_str());
    } else if (key == "core id") {
      cur.core = std::atoi(val.c_str());
    } else if (key == "model name" || (cur.model.empty() && (key == "cpu model" || key == "Model"))) {
      cur.model = val;
    } else if (key == "flags" && val.find("hypervisor") != std::string::npos) {
      s.virtual_machine = true;
    } else if (key == "cache size") {
      std::string v = val;
      size_t sp = v.find(' ');
      // cache_size_bytes looks at the character right after the digits; with the space left in,
      // 8192 KB would count as 8192 bytes.
      if (sp != std::string::npos) v.erase(sp, 1);  // "8192 KB" -> "8192KB"
      cur.cache = v;
    } else if (key == "Hardware" && s.cpu_model.empty()) {
      // Stored in s directly, because this key may stand in a block without a "processor" line,
      // which flush() drops.
      s.cpu_model = val;
    }
  }
  // The last block need not end with a blank line.
  flush();
  for (const CpuInfoEntry& c : cpus)
    if (!c.model.empty()) {
      s.cpu_model = c.model;
      break;
    }
  // Without a "processor" block (an unusual kernel), fall back to the cpuN lines of /proc/stat.
  if (cpus.empty()) {
    int n = static_cast<int>(cpu_times(env).size());
    for (int i = 0; i < n; ++i) cpus.push_back({i, -1, -1, s.cpu_model, ""});
  }
  // Topology from sysfs where cpuinfo does not give it (ARM).
  for (CpuInfoEntry& c : cpus) {
    std::string topo = env.path("/sys/devices/system/cpu/cpu" + std::to_string(c.cpu) + "/topology/");
    int64_t v;
    if (c.package < 0 && read_i64(topo + "physical_package_id", v)) c.package = static_cast<int32_t>(v);
    if (c.core < 0 && read_i64(topo + "core_id", v)) c.core = static_cast<int32_t>(v);
    if (c.package < 0) c.package = 0;
    if (c.core < 0) c.core = c.cpu;  // unknown topology: count every thread as a core
  }

  // Starting at -1 makes an empty CPU list give 0 threads; CPUs 0, 1 and 4 give 5.
  int32_t max_cpu = -1;
  std::map<int32_t, CpuPackage> packs;
  // Core ids repeat from package to package, so they are collected per package. Two packages with
  // cores 0 and 1 and two threads on each core give 2 + 2 = 4 in cores_phys and 8 in threads.
  std::map<int32_t, std::set<int32_t>> pack_cores;
  std::map<int32_t, std::pair<int32_t, int32_t>> core_of;
  for (const CpuInfoEntry& c : cpus) {
    if (c.cpu > max_cpu) max_cpu = c.cpu;
    CpuPackage& p = packs[c.package];
    p.id = c.package;
    if (p.model.empty()) p.model = c.model.empty() ? s.cpu_model : c.model;
    p.cpus.push_back(c.cpu);
    pack_cores[c.package].insert(c.core);
    core_of[c.cpu] = {c.package, c.core};
  }
  // CPUs are numbered densely in /proc/stat order, offline ones included as idle entries.
  s.threads = max_cpu + 1;
  for (auto& [id, p] : packs) {
    p.cores = static_cast<int32_t>(pack_cores[id].size());
    s.cores_phys += p.cores;
    s.packages.push_back(std::move(p));
  }
  read_cache_text(s, env, core_of, cpus.empty() ? "" : cpus[0].cache);

  std::string freq = env.path("/sys/devices/system/cpu/cpu0/cpufreq/");
  uint64_t khz = 0;
  // cpufreq counts in kHz, the fields in MHz: 3600000 becomes 3600. A failed read leaves the
  // default.
  if (read_u64(freq + "cpuinfo_min_freq", khz)) s.fmin_hw = static_cast<double>(khz) / 1000.0;
  if (read_u64(freq + "cpuinfo_max_freq", khz)) s.fmax_hw = static_cast<double>(khz) / 1000.0;
  if (!s.virtual_machine) {
    // Catches guests whose cpuinfo shows no "hypervisor" flag. The DMI vendor text must match
    // exactly, case included.
    static const char* kVmVendors[] = {"QEMU", "innotek GmbH", "VMware, Inc.", "Xen", "Parallels", "Bochs"};
    for (const char* v : kVmVendors)
      if (s.vendor == v) s.virtual_machine = true;
  }
  return true;
}

// Whole seconds only: take_u64 stops at the decimal point, so "350735.47" gives 350735. An
// unreadable file gives 0.
double uptime_s(const Env& env) {
  std::string s;
  if (!read_kept(env, env.path("/proc/uptime"), s, 256)) return 0;
  std::string_view v = s;
  return static_cast<double>(take_u64(v));
}

// An empty note means that a CPU temperature was found. A virtual machine is ruled out before a
// missing driver is named as the cause.
std::string temps_note(const Static& s, const std::vector<Temp>& temps) {
  for (const Temp& t : temps)
    if (t.group == "CPU") return "";
  if (s.virtual_machine)
    return "Sistemul rulează într-o mașină virtuală, care nu arată senzorii de temperatură ai procesorului.";
  return "Nu e încărcat niciun driver de senzori pentru procesor (coretemp sau k10temp), așa că temperatura "
         "procesorului nu se poate citi.";
}

}  // namespace hw
