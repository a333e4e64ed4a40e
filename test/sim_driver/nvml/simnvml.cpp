// A simulated NVML library for the tests: the entry points kovra binds, answering from environment settings.
// See README.md in this folder for the variables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The values are NVML's own return codes, since callers interpret them as such.
constexpr int kSuccess = 0;
constexpr int kInvalidArgument = 2;
constexpr int kNotSupported = 3;
constexpr int kNoPermission = 4;
constexpr int kInsufficientSize = 7;
constexpr int kUninitialized = 1;
constexpr int kUnknown = 999;

// Parsed form of one process setting: `used` is in bytes, with all ones for memory that cannot be
// reported.
struct Proc {
  unsigned pid;
  unsigned long long used;
};

// Written straight into the caller's array, so field order and widths are part of the binary
// interface. With the padding after pid a record takes 24 bytes.
struct ProcRecord {
  unsigned pid;
  unsigned long long used;
  unsigned gpu_instance;
  unsigned compute_instance;
};

// Also shared with the caller byte for byte: 16 + 5 * 4 + 32 = 68 bytes without padding.
struct PciRecord {
  char bus_id_legacy[16];
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned pci_device_id;
  unsigned pci_subsystem_id;
  char bus_id[32];
};

// The address of an element in Sim::devs is the handle given to callers, so the vector must not
// grow or move between init and shutdown.
struct SimDevice {
  int index = 0;
  std::string name;
  size_t temp_pos = 0;
  unsigned locked = 0;  // MHz while a lock is in force
};

// State of the whole library. nvmlInit_v2 fills it from the environment, and the entry points work
// on it while holding `mu`. The helpers dev_of and log_clock don't lock; they expect the caller to
// hold it, and the mutex is not recursive.
struct Sim {
  std::mutex mu;
  bool up = false;
  std::vector<SimDevice> devs;
  std::vector<std::string> names;
  std::vector<double> temps;
  std::vector<int> fan_fail;
  std::vector<Proc> compute;
  std::vector<Proc> graphics;
  unsigned clk_max = 1905;
  int pstate = 2;
  unsigned long long throttle = 4;
  int lock_fail = 0;
  std::vector<int> handle_fail;
  std::string clock_log;
  std::string driver = "550.54.14";
};

Sim& sim() {
  static Sim s;
  return s;
}

// The default applies only to an unset variable. One set to an empty string stays empty, which is
// how a test asks for no processes at all.
std::string env(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(def);
}

// Empty pieces are dropped, so "a,,b" gives two entries and an empty piece does not hold a
// position in a per-device list.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// "pid:MiB" pieces; "pid:na" is memory the driver cannot report.
std::vector<Proc> parse_procs(const std::string& s) {
  std::vector<Proc> out;
  for (const auto& piece : split(s)) {
    size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    // strtoul stops at the colon, so the whole piece can be passed.
    Proc p{static_cast<unsigned>(std::strtoul(piece.c_str(), nullptr, 10)), 0};
    std::string mem = piece.substr(colon + 1);
    // Shifting by 20 turns MiB into bytes: 100 becomes 104857600. All ones is NVML's mark for a
    // value that is not available.
    p.used = mem == "na" ? ~0ULL : std::strtoull(mem.c_str(), nullptr, 10) << 20;
    out.push_back(p);
  }
  return out;
}

// The handle is only compared with the addresses of current devices and never dereferenced, so an
// unknown one gives null. The same happens before init and after shutdown.
SimDevice* dev_of(void* handle) {
  Sim& s = sim();
  if (!s.up) return nullptr;
  for (auto& d : s.devs)
    if (&d == handle) return &d;
  return nullptr;
}

void log_clock(const std::string& text) {
  Sim& s = sim();
  if (s.clock_log.empty()) return;
  // Opened and closed for each line, so a test can read an entry as soon as the call has returned.
  if (FILE* f = std::fopen(s.clock_log.c_str(), "a")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
  }
}

int copy_text(const std::string& text, char* buf, unsigned len) {
  if (!buf || len == 0) return kInvalidArgument;
  // The terminator needs room too: "550.54.14" takes 10 bytes. When the buffer is too short
  // nothing is written to it.
  if (text.size() + 1 > len) return kInsufficientSize;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return kSuccess;
}

// Follows NVML's two-step query. `count` comes in as the capacity; if that is too small, the
// needed number is stored and `out` stays untouched, so a first call with 0 may pass no buffer. An
// empty list succeeds at once.
int fill_procs(const std::vector<Proc>& list, unsigned* count, ProcRecord* out) {
  if (!count) return kInvalidArgument;
  if (*count < list.size()) {
    *count = static_cast<unsigned>(list.size());
    return kInsufficientSize;
  }
  // All ones in both instance fields says that the process belongs to no GPU or compute instance.
  for (size_t i = 0; i < list.size(); ++i) out[i] = {list[i].pid, list[i].used, 0xFFFFFFFFu, 0xFFFFFFFFu};
  *count = static_cast<unsigned>(list.size());
  return kSuccess;
}

// Expands to plain statements rather than a block, so the lock lasts until the entry point
// returns. It relies on a parameter called `handle` and makes the entry point return early when
// that names no current device.
#define SIM_DEVICE(var)                      \
  std::lock_guard<std::mutex> lock(sim().mu); \
  SimDevice* var = dev_of(handle);           \
  if (!var) return kUninitialized

}  // namespace

extern "C" {

// Reads the settings afresh on each call, so a test can change the environment and initialise
// again. Temperature positions and clock locks start over, and handles have to be fetched anew.
// The simulated failure returns before any state is changed.
int nvmlInit_v2() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (env("KOVRA_SIMNVML_INIT_FAIL", "") == "1") return kUnknown;
  int count = std::atoi(env("KOVRA_SIMNVML_DEVICES", "1").c_str());
  // Text that is not a number counts as 0 devices, and the result is held to 0 through 32.
  if (count < 0) count = 0;
  if (count > 32) count = 32;
  s.names = split(env("KOVRA_SIMNVML_NAMES", "NVIDIA GeForce RTX 3080"));
  if (s.names.empty()) s.names.push_back("NVIDIA GeForce RTX 3080");
  s.devs.assign(count, SimDevice{});
  for (int i = 0; i < count; ++i) {
    s.devs[i].index = i;
    // The last name serves the remaining devices: "A,B" with three devices gives A, B, B.
    s.devs[i].name = s.names[std::min<size_t>(i, s.names.size() - 1)];
  }
  s.temps.clear();
  for (const auto& t : split(env("KOVRA_SIMNVML_TEMPS", "55"))) s.temps.push_back(std::atof(t.c_str()));
  s.fan_fail.clear();
  for (const auto& t : split(env("KOVRA_SIMNVML_FAN_FAIL", ""))) s.fan_fail.push_back(std::atoi(t.c_str()));
  s.compute = parse_procs(env("KOVRA_SIMNVML_COMPUTE_PROCS", "4242:100,5151:na"));
  s.graphics = parse_procs(env("KOVRA_SIMNVML_GRAPHICS_PROCS", "4242:300,6060:20"));
  s.clk_max = static_cast<unsigned>(std::atoi(env("KOVRA_SIMNVML_CLK_MAX", "1905").c_str()));
  s.pstate = std::atoi(env("KOVRA_SIMNVML_PSTATE", "2").c_str());
  // Base 0 lets the mask be written in decimal or as 0x hex.
  s.throttle = std::strtoull(env("KOVRA_SIMNVML_THROTTLE", "4").c_str(), nullptr, 0);
  s.lock_fail = std::atoi(env("KOVRA_SIMNVML_LOCK_FAIL", "0").c_str());
  s.handle_fail.clear();
  for (const auto& t : split(env("KOVRA_SIMNVML_HANDLE_FAIL", ""))) s.handle_fail.push_back(std::atoi(t.c_str()));
  s.clock_log = env("KOVRA_SIMNVML_CLOCK_LOG", "");
  s.driver = env("KOVRA_SIMNVML_DRIVER", "550.54.14");
  s.up = true;
  return kSuccess;
}

int nvmlShutdown() {
  std::lock_guard<std::mutex> lock(sim().mu);
  if (!sim().up) return kUninitialized;
  // Read here and not at init, so the path can be set while the library is up. A shutdown without
  // a prior init returns above and leaves no entry.
  const std::string shutdown_log = env("KOVRA_SIMNVML_SHUTDOWN_LOG", "");
  if (!shutdown_log.empty()) {
    if (FILE* f = std::fopen(shutdown_log.c_str(), "a")) {
      std::fputs("shutdown\n", f);
      std::fclose(f);
    }
  }
  sim().up = false;
  // Destroys the elements the handles point to, so no handle may be used after this.
  sim().devs.clear();
  return kSuccess;
}

int nvmlDeviceGetCount_v2(unsigned* count) {
  std::lock_guard<std::mutex> lock(sim().mu);
  if (!sim().up) return kUninitialized;
  if (!count) return kInvalidArgument;
  *count = static_cast<unsigned>(sim().devs.size());
  return kSuccess;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** handle) {
  std::lock_guard<std::mutex> lock(sim().mu);
  if (!sim().up) return kUninitialized;
  if (!handle || index >= sim().devs.size()) return kInvalidArgument;
  // A listed device is still included in the count; only fetching its handle is refused.
  for (int f : sim().handle_fail)
    if (f == static_cast<int>(index)) return kNoPermission;
  *handle = &sim().devs[index];
  return kSuccess;
}

int nvmlSystemGetDriverVersion(char* buf, unsigned len) {
  std::lock_guard<std::mutex> lock(sim().mu);
  if (!sim().up) return kUninitialized;
  return copy_text(sim().driver, buf, len);
}

int nvmlDeviceGetName(void* handle, char* buf, unsigned len) {
  SIM_DEVICE(d);
  return copy_text(d->name, buf, len);
}

int nvmlDeviceGetVbiosVersion(void* handle, char* buf, unsigned len) {
  SIM_DEVICE(d);
  char text[32];
  // The index makes each device's version distinct: device 10 ends in 0A.
  std::snprintf(text, sizeof text, "94.02.42.00.%02X", d->index);
  return copy_text(text, buf, len);
}

// Device i sits on PCI bus i + 1 of domain 0, device 0, like the simulated CUDA driver's devices;
// KOVRA_SIM_PCI ("domain:bus" in hex per device, read by both simulators) places them elsewhere.
int nvmlDeviceGetPciInfo_v3(void* handle, PciRecord* pci) {
  SIM_DEVICE(d);
  if (!pci) return kInvalidArgument;
  std::memset(pci, 0, sizeof *pci);
  pci->domain = 0;
  pci->bus = static_cast<unsigned>(d->index + 1);
  const std::vector<std::string> places = split(env("KOVRA_SIM_PCI", ""));
  // sscanf stores only the fields it could read, so the defaults set above survive a malformed
  // piece. "1" alone changes the domain and keeps the bus.
  if (static_cast<size_t>(d->index) < places.size())
    std::sscanf(places[d->index].c_str(), "%x:%x", &pci->domain, &pci->bus);
  pci->device = 0;
  pci->pci_device_id = 0x220610DE;
  std::snprintf(pci->bus_id, sizeof pci->bus_id, "%08X:%02X:00.0", pci->domain, pci->bus);
  // The legacy form has four domain digits instead of eight, and the mask keeps a larger domain
  // from widening it. Device 0 gives "0000:01:00.0".
  std::snprintf(pci->bus_id_legacy, sizeof pci->bus_id_legacy, "%04X:%02X:00.0", pci->domain & 0xFFFF, pci->bus);
  return kSuccess;
}

// One value of the temperature script per call; the last value repeats.
int nvmlDeviceGetTemperature(void* handle, int sensor, unsigned* temp) {
  SIM_DEVICE(d);
  if (sensor != 0 || !temp) return kInvalidArgument;
  const auto& t = sim().temps;
  if (t.empty()) return kNotSupported;
  size_t pos = d->temp_pos < t.size() ? d->temp_pos : t.size() - 1;
  // Each device moves through the script on its own, and a negative entry uses up a step as well.
  // "55,-1,60" gives 55, not supported, 60, and then 60 again.
  ++d->temp_pos;
  if (t[pos] < 0) return kNotSupported;
  *temp = static_cast<unsigned>(t[pos]);
  return kSuccess;
}

int nvmlDeviceGetUtilizationRates(void* handle, unsigned* rates) {
  SIM_DEVICE(d);
  // The caller's structure is filled as an array: GPU utilisation first, then memory, both in
  // percent.
  rates[0] = 97;
  rates[1] = 45;
  return kSuccess;
}

int nvmlDeviceGetMemoryInfo(void* handle, unsigned long long* mem) {
  SIM_DEVICE(d);
  // Slots are total, free and used, so free comes out as 10 - 2 = 8 GiB.
  mem[0] = 10ULL << 30;
  mem[2] = 2ULL << 30;
  mem[1] = mem[0] - mem[2];
  return kSuccess;
}

int nvmlDeviceGetPowerUsage(void* handle, unsigned* mw) {
  SIM_DEVICE(d);
  *mw = 215500;
  return kSuccess;
}

int nvmlDeviceGetEnforcedPowerLimit(void* handle, unsigned* mw) {
  SIM_DEVICE(d);
  *mw = 320000;
  return kSuccess;
}

int nvmlDeviceGetFanSpeed(void* handle, unsigned* pct) {
  SIM_DEVICE(d);
  for (int f : sim().fan_fail)
    if (f == d->index) return kNotSupported;
  *pct = 63;
  return kSuccess;
}

// Clock types: 0 graphics, 2 memory. A locked graphics clock is reported as the current one.
int nvmlDeviceGetClockInfo(void* handle, int type, unsigned* mhz) {
  SIM_DEVICE(d);
  // Zero stands for no lock. After a lock to 1500 the graphics clock reads 1500, and after a reset
  // 1845 again.
  if (type == 0) *mhz = d->locked ? d->locked : 1845;
  else if (type == 2) *mhz = 9501;
  else return kInvalidArgument;
  return kSuccess;
}

int nvmlDeviceGetMaxClockInfo(void* handle, int type, unsigned* mhz) {
  SIM_DEVICE(d);
  if (type == 0) *mhz = sim().clk_max;
  else if (type == 2) *mhz = 9751;
  else return kInvalidArgument;
  return kSuccess;
}

int nvmlDeviceGetCurrPcieLinkGeneration(void* handle, unsigned* gen) {
  SIM_DEVICE(d);
  *gen = 4;
  return kSuccess;
}

int nvmlDeviceGetCurrPcieLinkWidth(void* handle, unsigned* width) {
  SIM_DEVICE(d);
  *width = 16;
  return kSuccess;
}

int nvmlDeviceGetCurrentClocksThrottleReasons(void* handle, unsigned long long* mask) {
  SIM_DEVICE(d);
  *mask = sim().throttle;
  return kSuccess;
}

int nvmlDeviceGetEncoderUtilization(void* handle, unsigned* pct, unsigned* period) {
  SIM_DEVICE(d);
  *pct = 3;
  *period = 167000;
  return kSuccess;
}

int nvmlDeviceGetDecoderUtilization(void* handle, unsigned* pct, unsigned* period) {
  SIM_DEVICE(d);
  *pct = 7;
  *period = 167000;
  return kSuccess;
}

int nvmlDeviceGetPerformanceState(void* handle, int* ps) {
  SIM_DEVICE(d);
  *ps = sim().pstate;
  return kSuccess;
}

int nvmlDeviceGetPowerManagementLimitConstraints(void* handle, unsigned* min_mw, unsigned* max_mw) {
  SIM_DEVICE(d);
  *min_mw = 100000;
  *max_mw = 350000;
  return kSuccess;
}

int nvmlDeviceGetPowerManagementDefaultLimit(void* handle, unsigned* mw) {
  SIM_DEVICE(d);
  *mw = 320000;
  return kSuccess;
}

int nvmlDeviceGetComputeRunningProcesses_v2(void* handle, unsigned* count, ProcRecord* out) {
  SIM_DEVICE(d);
  // The handle is only checked; all devices report the same process list.
  return fill_procs(sim().compute, count, out);
}

int nvmlDeviceGetGraphicsRunningProcesses_v2(void* handle, unsigned* count, ProcRecord* out) {
  SIM_DEVICE(d);
  return fill_procs(sim().graphics, count, out);
}

int nvmlDeviceSetGpuLockedClocks(void* handle, unsigned min_mhz, unsigned max_mhz) {
  SIM_DEVICE(d);
  // Logged before the failure check, so the log also shows attempts that were refused.
  log_clock("lock " + std::to_string(d->index) + " " + std::to_string(min_mhz) + " " + std::to_string(max_mhz));
  // The setting is returned as the NVML code itself, so a test picks the error it wants: 4 means
  // no permission. The earlier lock stays in force.
  if (sim().lock_fail != 0) return sim().lock_fail;
  // Only the upper bound is kept, and it is what nvmlDeviceGetClockInfo then reports as current.
  d->locked = max_mhz;
  return kSuccess;
}

int nvmlDeviceResetGpuLockedClocks(void* handle) {
  SIM_DEVICE(d);
  log_clock("reset " + std::to_string(d->index));
  // KOVRA_SIMNVML_LOCK_FAIL has no influence here; a reset with a valid handle succeeds, locked or
  // not.
  d->locked = 0;
  return kSuccess;
}

}  // extern "C"
