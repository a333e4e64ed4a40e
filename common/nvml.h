// NVIDIA management library (NVML), bound at run time. Shared by the tester and the agent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GpuProcess {
  uint32_t pid = 0;
  uint64_t used = 0;  // bytes of device memory; 0 when the driver does not say
};

// One reading of one device; -1 (or 0 for the byte counts) marks a value not read.
struct GpuTelemetry {
  std::string name;
  double util = -1;
  double mem_util = -1;
  double temp = -1;
  double power = -1;  // W
  double limit = -1;  // W
  double fan = -1;
  double clk = -1;      // MHz
  double clk_mem = -1;  // MHz
  uint64_t vram_used = 0;
  uint64_t vram_total = 0;
  double clk_max = -1;      // full reads only
  double clk_mem_max = -1;  // full reads only
  double enc = -1;          // full reads only
  double dec = -1;          // full reads only
  double limit_max = -1;    // full reads only
  double limit_def = -1;    // full reads only
  int32_t pcie_gen = -1;    // full reads only
  int32_t pcie_width = -1;  // full reads only
  int32_t pstate = -1;
  uint64_t throttle = 0;
  bool throttle_ok = false;
  std::string vbios;
  std::string bus;
  std::vector<GpuProcess> procs;  // full reads only
};

// The 24-byte process record of the running-process queries.
struct NvmlProcessInfo {
  uint32_t pid;
  uint64_t used_memory;
  uint32_t gpu_instance;
  uint32_t compute_instance;
};
static_assert(sizeof(NvmlProcessInfo) == 24, "process record must match the library's layout");

class Nvml {
 public:
  using Device = void*;
  // Every entry point returns 0 on success, an NVML error code otherwise.
  using ShutdownFn = int (*)();
  using UIntFn = int (*)(Device, unsigned*);
  using TempFn = int (*)(Device, int sensor, unsigned*);
  using UtilFn = int (*)(Device, unsigned* rates);  // rates[0] GPU %, rates[1] memory %
  using MemFn = int (*)(Device, unsigned long long* mem);  // mem[0] total, [1] free, [2] used
  using ClockFn = int (*)(Device, int type, unsigned*);
  using ThrottleFn = int (*)(Device, unsigned long long*);
  using CodecFn = int (*)(Device, unsigned* percent, unsigned* period_us);
  using PstateFn = int (*)(Device, int*);
  using ConstraintsFn = int (*)(Device, unsigned* min_mw, unsigned* max_mw);
  using ProcsFn = int (*)(Device, unsigned* count, NvmlProcessInfo*);
  using LockFn = int (*)(Device, unsigned min_mhz, unsigned max_mhz);
  using ResetFn = int (*)(Device);

  Nvml() = default;
  Nvml(const Nvml&) = delete;
  Nvml& operator=(const Nvml&) = delete;
  ~Nvml();

  // Loads libnvidia-ml.so.1 (or the library named by KOVRA_NVML_LIB) and lists its devices.
  bool init();
  // One record per device in device order; `full` adds maximum clocks, PCIe link, codecs,
  // power-limit range and the process lists.
  std::vector<GpuTelemetry> read(bool full) const;
  // Index of the first device whose bus text equals `bus` byte for byte; -1 when none.
  int index_of_bus(const std::string& bus) const;
  // The library's return code (0 = locked); -1 for a bad index or a missing entry point.
  int lock_clock(int32_t index, unsigned min_mhz, unsigned max_mhz) const;
  int reset_clock(int32_t index) const;

  bool ok = false;
  void* lib = nullptr;
  std::vector<Device> devices;  // position = the library's device index; null when its handle failed
  std::vector<std::string> names;
  std::vector<std::string> vbios;
  std::vector<std::string> buses;  // nvml_bus_text of each device: the full PCI address, as the worker prints it
  std::string driver;

  ShutdownFn shutdown = nullptr;
  TempFn temperature = nullptr;
  UtilFn utilization = nullptr;
  MemFn memory = nullptr;
  UIntFn power_usage = nullptr;
  UIntFn power_limit = nullptr;
  UIntFn fan_speed = nullptr;
  ClockFn clock = nullptr;
  ClockFn max_clock = nullptr;
  UIntFn pcie_gen = nullptr;
  UIntFn pcie_width = nullptr;
  ThrottleFn throttle = nullptr;
  CodecFn encoder = nullptr;
  CodecFn decoder = nullptr;
  PstateFn pstate = nullptr;
  ConstraintsFn limit_constraints = nullptr;
  UIntFn default_limit = nullptr;
  ProcsFn compute_procs = nullptr;
  ProcsFn graphics_procs = nullptr;
  LockFn set_locked_clocks = nullptr;
  ResetFn reset_locked_clocks = nullptr;
};

// PCI address in the worker's bus text: 0, 1, 0 -> "01:00.0"; a domain other than 0 is written
// in front ("0001:01:00.0"), so two cards on the same bus of different domains never match.
std::string nvml_bus_text(unsigned domain, unsigned bus, unsigned device);
