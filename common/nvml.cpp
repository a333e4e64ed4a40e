/*
 * Loads the NVIDIA management library at run time and reads the cards through function pointers,
 * so the program also starts where the library is absent. init() has to succeed before read()
 * returns anything. It caches handles, names, BIOS versions and bus texts in parallel vectors that
 * share the library's device index. Entry points looked up as optional may stay null and are
 * tested before use; a missing or failing one leaves its field at the default. The destructor
 * shuts the library down and unloads it.
 */
#include "common/nvml.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Layout of the library's PCI information record.
struct PciInfo {
  // The library writes straight into this record, so the order and sizes of the fields must stay
  // as they are.
  char bus_id_legacy[16];
  unsigned domain;
  unsigned bus;
  unsigned device;
  unsigned pci_device_id;
  unsigned pci_subsystem_id;
  char bus_id[32];
};

using InitFn = int (*)();
using CountFn = int (*)(unsigned*);
using HandleFn = int (*)(unsigned, void**);
using TextFn = int (*)(void*, char*, unsigned);
using PciFn = int (*)(void*, PciInfo*);
using DriverFn = int (*)(char*, unsigned);

// Memory figures from this value up are treated as unknown, not as sizes.
constexpr uint64_t kNotAvailable = 1ULL << 62;
constexpr unsigned kMaxProcs = 64;

template <typename F>
F sym(void* lib, const char* name) {
  return reinterpret_cast<F>(::dlsym(lib, name));
}

template <typename F>
F sym_any(void* lib, const char* a, const char* b) {
  F f = sym<F>(lib, a);
  // Both names are called through the same type, so they must share one signature.
  return f ? f : sym<F>(lib, b);
}

std::string cut_text(const char* buf, size_t cap) {
  // The length is bounded by the buffer, so text that fills it without a terminator is still cut
  // correctly.
  return std::string(buf, ::strnlen(buf, cap));
}

void add_procs(Nvml::ProcsFn fn, Nvml::Device dev, std::vector<GpuProcess>& procs) {
  if (!fn) return;
  NvmlProcessInfo infos[kMaxProcs] = {};
  // `count` goes in as the room in `infos` and comes back as the number of entries.
  unsigned count = kMaxProcs;
  // Any error code adds nothing, so a failed query leaves the list as it was.
  if (fn(dev, &count, infos) != 0 || count == 0) return;
  if (count > kMaxProcs) count = kMaxProcs;
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t used = infos[i].used_memory;
    bool found = false;
    for (auto& p : procs) {
      if (p.pid != infos[i].pid) continue;
      found = true;
      // A process can be in both the compute and the graphics list; it is kept once with the
      // larger figure. 300 followed by 500 gives 500, and an unknown figure never replaces a known
      // one.
      if (used < kNotAvailable && used > p.used) p.used = used;
      break;
    }
    // A new process with an unknown figure is still listed, with 0 used.
    if (!found) procs.push_back({infos[i].pid, used < kNotAvailable ? used : 0});
  }
}

}  // namespace

std::string nvml_bus_text(unsigned domain, unsigned bus, unsigned device) {
  char buf[48];
  // Domain 0 is left out: bus 1, device 0 gives "01:00.0", and in domain 1 "0001:01:00.0".
  // index_of_bus() compares this text exactly, so callers must use the same form.
  if (domain != 0)
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.0", domain, bus, device);
  else
    std::snprintf(buf, sizeof buf, "%02x:%02x.0", bus, device);
  return buf;
}

Nvml::~Nvml() {
  // The shutdown function lives inside the library, so it has to run before dlclose unmaps it.
  if (lib && shutdown) shutdown();
  devices.clear();
  names.clear();
  vbios.clear();
  buses.clear();
  if (lib) ::dlclose(lib);
  lib = nullptr;
}

bool Nvml::init() {
  // After a success, further calls do not load again. After a failure `lib` is still null, so the
  // next call makes a full new attempt.
  if (lib) return ok;
  const char* env = std::getenv("KOVRA_NVML_LIB");
  // A non-empty environment value replaces the default library name; an empty one counts as unset.
  const char* path = (env && *env) ? env : "libnvidia-ml.so.1";
  void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto init_fn = sym_any<InitFn>(h, "nvmlInit_v2", "nvmlInit");
  auto count_fn = sym_any<CountFn>(h, "nvmlDeviceGetCount_v2", "nvmlDeviceGetCount");
  auto handle_fn = sym_any<HandleFn>(h, "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex");
  // These three entry points are required. The null tests come first so that init_fn is called
  // only when it exists.
  if (!init_fn || !count_fn || !handle_fn || init_fn() != 0) {
    ::dlclose(h);
    return false;
  }
  // Set only after the library's own start succeeded, because the destructor takes a non-null
  // `lib` as something to shut down and close.
  lib = h;
  shutdown = sym<ShutdownFn>(h, "nvmlShutdown");
  unsigned count = 0;
  // A failed count is not fatal: init() still succeeds, with no devices.
  if (count_fn(&count) != 0) count = 0;
  auto name_fn = sym<TextFn>(h, "nvmlDeviceGetName");
  auto vbios_fn = sym<TextFn>(h, "nvmlDeviceGetVbiosVersion");
  auto pci_fn = sym_any<PciFn>(h, "nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2");
  // At most 64 devices are taken. Each round adds exactly one entry to all four vectors, which
  // keeps their positions matched.
  for (unsigned i = 0; i < count && i < 64; ++i) {
    // A device whose handle cannot be had keeps its place (as a null handle), so the position in
    // `devices` stays the library's own index for every later card.
    void* dev = nullptr;
    if (handle_fn(i, &dev) != 0) dev = nullptr;
    if (!dev) {
      devices.push_back(nullptr);
      names.emplace_back();
      vbios.emplace_back();
      buses.emplace_back();
      continue;
    }
    char buf[256] = {};
    std::string name, bios, bus;
    if (name_fn && name_fn(dev, buf, sizeof buf) == 0) name = cut_text(buf, sizeof buf);
    // The buffer is shared with the name, so it is cleared before the next text is written.
    std::memset(buf, 0, sizeof buf);
    if (vbios_fn && vbios_fn(dev, buf, sizeof buf) == 0) bios = cut_text(buf, sizeof buf);
    PciInfo pci{};
    if (pci_fn && pci_fn(dev, &pci) == 0) bus = nvml_bus_text(pci.domain, pci.bus, pci.device);
    devices.push_back(dev);
    names.push_back(name);
    vbios.push_back(bios);
    buses.push_back(bus);
  }
  if (auto drv = sym<DriverFn>(h, "nvmlSystemGetDriverVersion")) {
    char buf[96] = {};
    if (drv(buf, sizeof buf) == 0) driver = cut_text(buf, sizeof buf);
  }
  temperature = sym<TempFn>(h, "nvmlDeviceGetTemperature");
  utilization = sym<UtilFn>(h, "nvmlDeviceGetUtilizationRates");
  memory = sym<MemFn>(h, "nvmlDeviceGetMemoryInfo");
  power_usage = sym<UIntFn>(h, "nvmlDeviceGetPowerUsage");
  power_limit = sym<UIntFn>(h, "nvmlDeviceGetEnforcedPowerLimit");
  fan_speed = sym<UIntFn>(h, "nvmlDeviceGetFanSpeed");
  clock = sym<ClockFn>(h, "nvmlDeviceGetClockInfo");
  max_clock = sym<ClockFn>(h, "nvmlDeviceGetMaxClockInfo");
  pcie_gen = sym<UIntFn>(h, "nvmlDeviceGetCurrPcieLinkGeneration");
  pcie_width = sym<UIntFn>(h, "nvmlDeviceGetCurrPcieLinkWidth");
  // The same reasons mask is offered under a newer and an older name; the newer is tried first.
  throttle = sym_any<ThrottleFn>(h, "nvmlDeviceGetCurrentClocksEventReasons",
                                 "nvmlDeviceGetCurrentClocksThrottleReasons");
  encoder = sym<CodecFn>(h, "nvmlDeviceGetEncoderUtilization");
  decoder = sym<CodecFn>(h, "nvmlDeviceGetDecoderUtilization");
  pstate = sym<PstateFn>(h, "nvmlDeviceGetPerformanceState");
  limit_constraints = sym<ConstraintsFn>(h, "nvmlDeviceGetPowerManagementLimitConstraints");
  default_limit = sym<UIntFn>(h, "nvmlDeviceGetPowerManagementDefaultLimit");
  // Only the versions that fill the 24-byte record; the oldest entry points use a shorter one.
  compute_procs = sym_any<ProcsFn>(h, "nvmlDeviceGetComputeRunningProcesses_v2",
                                   "nvmlDeviceGetComputeRunningProcesses_v3");
  graphics_procs = sym_any<ProcsFn>(h, "nvmlDeviceGetGraphicsRunningProcesses_v2",
                                    "nvmlDeviceGetGraphicsRunningProcesses_v3");
  set_locked_clocks = sym<LockFn>(h, "nvmlDeviceSetGpuLockedClocks");
  reset_locked_clocks = sym<ResetFn>(h, "nvmlDeviceResetGpuLockedClocks");
  ok = true;
  return true;
}

std::vector<GpuTelemetry> Nvml::read(bool full) const {
  std::vector<GpuTelemetry> out;
  if (!lib) return out;
  out.reserve(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    Device dev = devices[i];
    GpuTelemetry g;
    g.name = names[i];
    if (!dev) {  // no handle: every field keeps its default
      out.push_back(std::move(g));
      continue;
    }
    // `v` is reused by most calls below. It is copied to a field only after a call succeeded, so a
    // value left from an earlier reading does not end up in the wrong field.
    unsigned v = 0;
    if (temperature && temperature(dev, 0, &v) == 0) g.temp = v;
    unsigned rates[2] = {0, 0};
    if (utilization && utilization(dev, rates) == 0) {
      g.util = rates[0];
      g.mem_util = rates[1];
    }
    // The library fills three counters: total, free and used. The middle one is not kept.
    unsigned long long mem[3] = {0, 0, 0};
    if (memory && memory(dev, mem) == 0) {
      g.vram_total = mem[0];
      g.vram_used = mem[2];
    }
    // The library reports milliwatts: 215500 becomes 215.5 W. The limits below are converted the
    // same way.
    if (power_usage && power_usage(dev, &v) == 0) g.power = v / 1000.0;
    if (power_limit && power_limit(dev, &v) == 0) g.limit = v / 1000.0;
    if (fan_speed && fan_speed(dev, &v) == 0) g.fan = v;
    if (clock && clock(dev, 0, &v) == 0) g.clk = v;
    if (clock && clock(dev, 2, &v) == 0) g.clk_mem = v;
    unsigned long long mask = 0;
    if (throttle && throttle(dev, &mask) == 0) {
      g.throttle = mask;
      // Tells a mask that was read as 0 from one that could not be read.
      g.throttle_ok = true;
    }
    int ps = -1;
    // The state is kept only from 0 to 31; anything else leaves the default.
    if (pstate && pstate(dev, &ps) == 0 && ps >= 0 && ps < 32) g.pstate = ps;
    g.vbios = vbios[i];
    g.bus = buses[i];
    // These further queries are made only on request, so in a plain reading their fields keep the
    // defaults.
    if (full) {
      if (max_clock && max_clock(dev, 0, &v) == 0) g.clk_max = v;
      if (max_clock && max_clock(dev, 2, &v) == 0) g.clk_mem_max = v;
      if (pcie_gen && pcie_gen(dev, &v) == 0) g.pcie_gen = static_cast<int32_t>(v);
      if (pcie_width && pcie_width(dev, &v) == 0) g.pcie_width = static_cast<int32_t>(v);
      // The codec calls also return a sampling period, which they need room for but which is not
      // used.
      unsigned period = 0;
      if (encoder && encoder(dev, &v, &period) == 0) g.enc = v;
      if (decoder && decoder(dev, &v, &period) == 0) g.dec = v;
      unsigned lo = 0, hi = 0;
      if (limit_constraints && limit_constraints(dev, &lo, &hi) == 0) g.limit_max = hi / 1000.0;
      if (default_limit && default_limit(dev, &v) == 0) g.limit_def = v / 1000.0;
      add_procs(compute_procs, dev, g.procs);
      // Goes into the same list as the compute processes, so add_procs merges those with the same
      // pid.
      add_procs(graphics_procs, dev, g.procs);
    }
    out.push_back(std::move(g));
  }
  return out;
}

int Nvml::index_of_bus(const std::string& bus) const {
  if (bus.empty()) return -1;  // a device without a handle has no bus text; nothing names it
  // The position found is also the device index that lock_clock() and reset_clock() take.
  for (size_t i = 0; i < buses.size(); ++i)
    if (buses[i] == bus) return static_cast<int>(i);
  return -1;
}

int Nvml::lock_clock(int32_t index, unsigned min_mhz, unsigned max_mhz) const {
  // The negative test precedes the cast, which would turn -1 into a huge index. -1 means the call
  // was not made; otherwise the library's own code is returned, 0 for success.
  if (index < 0 || static_cast<size_t>(index) >= devices.size() || !devices[index] || !set_locked_clocks) return -1;
  return set_locked_clocks(devices[index], min_mhz, max_mhz);
}

int Nvml::reset_clock(int32_t index) const {
  // The same conditions as for locking, but tested against the reset entry point, since either of
  // the two may be missing alone.
  if (index < 0 || static_cast<size_t>(index) >= devices.size() || !devices[index] || !reset_locked_clocks)
    return -1;
  return reset_locked_clocks(devices[index]);
}
