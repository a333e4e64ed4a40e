// The agent's only contact with the machine: plain records filled from /proc and /sys.
// Probes keep no history and compute no rates (the Collector does that from two calls).
// A value the machine does not give is a quiet NaN for doubles and an empty text.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hw {

struct ProbeCache;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One IPv4 address of an interface, as getifaddrs lists it.
struct IfAddr {
  std::string name;
  std::string ipv4;  // dotted form; empty for an entry without an IPv4 address
  bool up = false;   // IFF_UP and IFF_RUNNING
};

// Space of a mounted file system as df counts it, in bytes: used = (blocks - free) x block size,
// avail = what unprivileged users may still write (blocks kept for root are in neither).
struct FsUsage {
  uint64_t total = 0, used = 0, avail = 0;
};

// Where the probes read from. Files come from `root` ("/" on a real machine, a fixture tree in tests);
// the few answers that have no file behind them come from the functions, which tests replace.
struct Env {
  std::string root = "/";
  // statvfs of a mount point; false when it cannot be read.
  std::function<bool(const std::string& mount, FsUsage& usage)> fs_usage;
  std::function<std::vector<IfAddr>()> if_addrs;
  std::function<double()> steady_now;  // monotonic seconds
  std::function<double()> wall_now;    // Unix seconds, microsecond resolution
  std::function<bool()> is_root;       // may take processors off line
  // Output of systemd's list of failed units; false when systemctl fails or takes too long.
  std::function<bool(std::string& out)> failed_units_query;
  // Open files, listings and fixed facts kept between samples; null reads everything afresh.
  ProbeCache* cache = nullptr;
  // smartctl to run for drive health: a path, or empty to look for it in PATH, /usr/sbin and /sbin.
  std::string smartctl;
  int smartctl_timeout_ms = 20000;
  // apt-get for the pending updates: a path, or empty to look for it; "-" means no package manager.
  std::string apt_get;
  int apt_timeout_ms = 120000;
  Env();
  // root + an absolute path such as "/proc/stat".
  std::string path(std::string_view abs) const;
};

struct CpuPackage {
  int32_t id = 0;
  std::string model;
  std::vector<int32_t> cpus;  // logical CPU numbers
  int32_t cores = 0;          // physical cores
};

struct Static {
  std::string os;         // PRETTY_NAME of os-release
  std::string kernel;     // "Linux " + release
  std::string host;
  std::string cpu_model;
  std::string vendor;     // DMI texts
  std::string model;
  std::string board;
  std::string bios;
  std::string bios_date;
  std::string cache;      // "L2 1 MB · L3 24 MB · 8 nuclee performanță + 16 eficiență"
  int32_t threads = 0;
  int32_t cores_phys = 0;
  double fmin_hw = 0;     // MHz, 0 when unknown
  double fmax_hw = 0;
  std::vector<CpuPackage> packages;
  bool virtual_machine = false;  // the processor reports a hypervisor
};

struct CpuTicks {
  uint64_t busy = 0;   // user + nice + system + irq + softirq + steal
  uint64_t total = 0;  // busy + idle + iowait
};

struct Mem {
  uint64_t total = 0, avail = 0, used = 0, cached = 0, free = 0, swap_total = 0, swap_used = 0,
           compressed = 0;
  uint64_t buffers = 0, shmem = 0, reclaimable = 0, dirty = 0;  // meminfo Buffers, Shmem, KReclaimable, Dirty
};

// Frequency policy of the processors (the first CPU's cpufreq policy and the boost switch).
struct CpuPolicy {
  std::string gov;     // scaling_governor
  std::string epp;     // energy_performance_preference
  bool boost = false;  // turbo / boost allowed
  std::string pstate;  // driver and its mode: "intel_pstate active", "amd-pstate-epp active", "acpi-cpufreq"
};

// One resource's pressure: the share of time (%) some / all tasks stalled, over 10, 60 and 300 s.
struct PsiResource {
  bool present = false;
  double some[3] = {kNaN, kNaN, kNaN};
  bool has_full = false;
  double full[3] = {kNaN, kNaN, kNaN};
};

struct Pressure {
  bool present = false;  // false when the kernel has no PSI
  PsiResource cpu, mem, io;
};

// A logical processor and whether it can be taken off line.
struct CpuOnline {
  int32_t cpu = 0;
  bool online = true;
  bool hotplug = false;  // it has an online file
};

struct Fs {
  std::string mount;
  std::string dev;
  std::string fstype;
  uint64_t total = 0;  // blocks x block size
  uint64_t used = 0;   // (blocks - free) x block size
  uint64_t avail = 0;  // free to unprivileged users; use % = used / (used + avail), as df
};

struct Disk {
  std::string name;   // kernel name: nvme0n1, sda
  std::string model;
  std::string type;   // "USB", "SSD NVMe", "SSD", "HDD" or "Volum"
  uint64_t size = 0;
  bool has_stats = false;
  uint64_t read_bytes = 0, write_bytes = 0, read_ops = 0, write_ops = 0;
  double busy_s = kNaN;  // cumulative seconds with I/O in flight; NaN when absent
  uint64_t read_ms = 0, write_ms = 0;  // cumulative milliseconds spent on completed reads and writes
  double temp = kNaN;  // °C; NaN when the drive has no sensor
  std::string fw;      // firmware revision, empty when unknown
  std::string link;    // "PCIe 4.0 x4", "SATA 6.0 Gbps", "USB 5 Gbps"; empty when unknown
  std::vector<Fs> fs;
};

struct Net {
  std::string name;
  std::string kind;  // "wifi" or "ethernet"
  uint64_t rx_total = 0, tx_total = 0;
  bool up = false;
  double speed_mbps = 0;  // 0 when unknown and for Wi-Fi
  std::vector<std::string> ips;
};

struct Gpu {
  std::string vendor;  // "amd", "intel", "nvidia" or "other"
  std::string name;
  bool integrated = false;
  double util = kNaN;     // %, NaN when absent
  double temp = kNaN;     // °C, NaN when absent
  double power_w = kNaN;  // W, NaN when absent
  uint64_t vram_used = 0, vram_total = 0;
  std::string bus;     // PCI bus and device, "03:00.0" (as the management library names cards)
  std::string driver;  // kernel driver: amdgpu, i915, xe, nouveau, nvidia
};

struct Proc {
  int32_t pid = 0;
  std::string name;
  std::string path;
  double cpu_s = 0;
  // Resident bytes: statm's exact count once the details are read, stat's approximate one before.
  uint64_t rss = 0;
  bool detailed = true;  // rss is exact and path is known (procs with details, or proc_details)
};

struct Temp {
  std::string group;  // "CPU", "SSD", "Baterie" or "SoC"
  std::string label;
  double temp = kNaN;
  double crit = 0;    // 0 = none known
  int32_t sock = -1;  // processor package for "CPU" sensors, else -1
};

struct Fan {
  std::string label;
  double rpm = 0;
};

struct Battery {
  double pct = kNaN;       // NaN when absent
  std::string status;   // "se încarcă", "în priză" or "pe baterie"
  double health = kNaN;    // % of the design capacity, NaN when absent
  double power_w = kNaN;   // NaN when absent
};

// Energy counters of the processor packages, kept between two calls of cpu_power_w.
struct RaplMemo {
  std::map<std::string, uint64_t> energy_uj;  // per package domain
  double t = -1;                              // steady seconds of the previous reading; -1 = none
  bool denied = false;  // the last call found package zones whose counters it may not read
};

// Executable paths kept between calls of procs: a process keeps its link while its pid, start time and
// name stay the same (an exec changes the name), so the link is read once per process. Its stat and
// statm files stay open while the budget allows (a descriptor follows its process, never a reused pid).
struct ProcPathCache {
  struct Entry {
    uint64_t start = 0;  // of the process the facts below belong to
    std::string name;
    std::string path;
    bool filled = false;  // start, name and path are known
    int stat_fd = -1, statm_fd = -1;
  };
  std::unordered_map<int32_t, Entry> by_pid;
  size_t fd_budget = 0;  // descriptors it may keep open
  size_t fds = 0;        // descriptors it keeps open
  // How far stat's resident count may lie from statm's, in bytes (rss_error_bound_pages); unknown
  // (the largest value) makes every process a candidate for the memory list.
  uint64_t rss_error_bytes = UINT64_MAX;
  // The last listing of /proc, taken while the newest pid handed out was newest_pid; reused times
  // since (see procs). own_proc: /proc is the kernel's, of our pid namespace (1), not (0), unknown (-1).
  std::vector<int32_t> listed;
  long newest_pid = -1;
  int reused = 0;
  int own_proc = -1;
  ProcPathCache() = default;
  ProcPathCache(const ProcPathCache&) = delete;
  ProcPathCache& operator=(const ProcPathCache&) = delete;
  ~ProcPathCache();
  void forget(Entry& e);
};

bool init(Static& s, const Env& env = Env());
double uptime_s(const Env& env = Env());
std::vector<CpuTicks> cpu_times(const Env& env = Env());
// One entry per logical CPU 0..count-1; NaN where the CPU has no cpufreq reading.
// Falls back to the "cpu MHz" lines of /proc/cpuinfo when cpufreq gives none.
std::vector<double> cpu_freqs_mhz(size_t count, const Env& env = Env());
CpuPolicy cpu_policy(const Env& env = Env());
// The three load averages of /proc/loadavg; NaN when unreadable.
std::array<double, 3> load_avg(const Env& env = Env());
Pressure pressure(const Env& env = Env());
PsiResource parse_pressure(std::string_view text);
Mem mem(const Env& env = Env());
std::vector<Disk> disks(bool detailed, const Env& env = Env());
std::vector<Net> nets(const Env& env = Env());
std::vector<Gpu> gpus(bool detailed, const Env& env = Env());
// Every process. With details, each one's exact resident size (statm) and executable path are read
// too; without, rss is stat's approximate count and path is empty unless kept from before (detailed
// false): proc_details completes the few that are shown.
std::vector<Proc> procs(const Env& env = Env(), ProcPathCache* cache = nullptr, bool details = true);
// Reads the exact resident size and the executable path of list[i] for every i in which.
void proc_details(std::vector<Proc>& list, const std::vector<size_t>& which, const Env& env = Env(),
                  ProcPathCache* cache = nullptr);
// Largest gap, in pages, between stat's resident count and statm's on a machine with this many
// processors: recent kernels give statm the exact sum of the per-CPU counters (file, anonymous,
// shared memory) and stat their global part, which each CPU may lag by less than its batch.
uint64_t rss_error_bound_pages(long cpus);
std::vector<Temp> temps(const Env& env = Env());
std::vector<Battery> batteries(const Env& env = Env());
// Package power from the RAPL energy counters: a rate between this call and the previous one
// with the same memo; NaN on the first call or when the counters cannot be read.
double cpu_power_w(RaplMemo& memo, const Env& env = Env());
std::vector<Fan> fans(const Env& env = Env());
// Why no processor temperature can be read; empty when one can.
std::string temps_note(const Static& s, const std::vector<Temp>& temps);
uint64_t self_rss();
// Pending reboot: /run/reboot-required exists.
bool reboot_required(const Env& env = Env());
// systemd is the init system (/run/systemd/system exists).
bool systemd_running(const Env& env = Env());
// Unit names of `systemctl list-units --state=failed` output.
std::vector<std::string> parse_failed_units(std::string_view text);
// Runs systemctl for the failed units with a five-second time-out.
bool query_failed_units(std::string& out);
// Runs argv (program looked up in PATH) and collects its standard output; false when it cannot start,
// fails, or is still running after timeout_ms (it is then killed).
bool run_capture(const std::vector<std::string>& argv, int timeout_ms, std::string& out);
// Every logical CPU under /sys/devices/system/cpu, in number order.
std::vector<CpuOnline> cpu_online_states(const Env& env = Env());
// Takes a CPU off line (on = false) or back; the refusal or error text, empty on success.
std::string set_cpu_online(const Env& env, int32_t cpu, bool on);
double self_cpu_s();

}  // namespace hw
