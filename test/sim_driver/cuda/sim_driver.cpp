// A CUDA driver simulated on the CPU, loaded by the tests through KOVRA_CUDA_LIB. It exports the
// entry points kovra-gpu binds and runs the kernels' own sources through the executor in exec.cpp.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mix.h"
#include "test/sim_driver/cuda/exec.h"
#include "test/sim_driver/cuda/sim_kernels.h"
#include "test/sim_driver/cuda/sim_kmsg.h"
#include "tester/kernels/ptx_params.h"
#include "tester/worker/gpu/cuda_abi.h"

using namespace cu;

namespace {

// A memory cell that always reads one value in one bit.
struct StuckBit {
  // A negative index turns the fault off. The index counts successful allocations from 0 and
  // entries stay after a free, so freeing one block does not renumber the others.
  int64_t allocation = -1;  // index in allocation order
  uint64_t word = 0;
  uint32_t bit = 0;
  uint32_t value = 0;
  uint64_t count = 1;  // consecutive words with the same fault
};

// Modelled peak rates: TFLOPS / TIOPS for the throughput kernels, GB/s for the copy.
struct Rates {
  // read_rates replaces these only with positive numbers, so modelled can divide by them without a
  // zero check.
  double fp32 = 20, fp64 = 0.6, int32 = 10, tensor = 80, copy = 400;
};

// Everything a test can choose through the environment. It is filled once, when st() builds the
// State, and nothing in this file changes it afterwards.
struct Settings {
  int gpus = 1;
  uint32_t sms = 8;
  int cc_major = 8, cc_minor = 6;
  uint64_t vram = 8192ull << 20;
  uint64_t max_block = 0;  // largest single allocation that succeeds; 0: any that fits
  int64_t bad_sm = -1;
  int64_t hang_sm = -1;
  std::string fail_what;  // "launch", "sync", "module", "context", "alloc", "pinned"
  // The second field of KOVRA_SIM_FAIL, whose meaning follows fail_what: a kernel name for
  // "launch" and "sync", a decimal result code for "init", and the number of the refused call for
  // "alloc".
  std::string fail_kernel;
  // Counted from 1 per kernel name, over the launches that passed the argument checks.
  int fail_nth = 1;
  sim::Order order = sim::Order::forward;
  uint64_t order_seed = 0;
  StuckBit stuck;
  uint32_t pcie_flips = 0;  // bits flipped in every bulk copy
  int64_t skip_dtoh = -1;   // this bulk device-to-host copy (1-based) silently does nothing
  std::vector<uint32_t> sm_ids;  // KOVRA_SIM_SM_IDS: the numbers the SMs report, one per SM
  Rates rates;
};

// Copies of at least this size are bulk transfers; control records and counters are smaller.
constexpr size_t kBulkCopy = 64 * 1024;

// Only an unset or empty variable yields the fallback; text that does not start with a number
// reads as 0.
int64_t env_int(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

// Parses a comma-separated list such as "fp32=40,copy=200". Items without '=', unknown keys and
// values that are not above zero are passed over, so the rates they would have set keep their
// defaults.
void read_rates(Rates& r) {
  const char* v = std::getenv("KOVRA_SIM_PERF");
  if (!v) return;
  const std::string text = v;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(at, comma - at);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
      const std::string key = item.substr(0, eq);
      const double value = std::strtod(item.c_str() + eq + 1, nullptr);
      if (value > 0) {
        if (key == "fp32") r.fp32 = value;
        else if (key == "fp64") r.fp64 = value;
        else if (key == "int32") r.int32 = value;
        else if (key == "tensor") r.tensor = value;
        else if (key == "copy") r.copy = value;
      }
    }
    // For the last item comma was set to text.size(), so this steps past the end and stops the
    // loop.
    at = comma + 1;
  }
}

// Turns the environment into Settings, clamping the numbers that size things so that later code
// can rely on their ranges: at least one SM, at least 1 MiB of memory, at most 16 devices.
Settings read_settings() {
  Settings s;
  // Zero is allowed and simulates a machine without a card: cuInit still succeeds and
  // cuDeviceGetCount reports 0.
  s.gpus = static_cast<int>(std::clamp<int64_t>(env_int("KOVRA_SIM_GPUS", 1), 0, 16));
  s.sms = static_cast<uint32_t>(std::clamp<int64_t>(env_int("KOVRA_SIM_SMS", 8), 1, 1024));
  if (const char* cc = std::getenv("KOVRA_SIM_CC")) {
    int major = 0, minor = 0;
    // Both numbers are required, so "9" alone leaves the default 8.6 in place.
    if (std::sscanf(cc, "%d.%d", &major, &minor) == 2) {
      s.cc_major = major;
      s.cc_minor = minor;
    }
  }
  s.vram = static_cast<uint64_t>(std::max<int64_t>(1, env_int("KOVRA_SIM_VRAM_MB", 8192))) << 20;
  s.max_block = static_cast<uint64_t>(std::max<int64_t>(0, env_int("KOVRA_SIM_MAX_ALLOC_MB", 0))) << 20;
  s.bad_sm = env_int("KOVRA_SIM_BAD_SM", -1);
  s.hang_sm = env_int("KOVRA_SIM_HANG_SM", -1);
  // The form is what[:second[:nth]]. In "sync:kg_alu:3" the colons are at 4 and 11, so fail_what
  // is "sync", fail_kernel is the 11 - 4 - 1 = 6 characters "kg_alu", and fail_nth is 3. Without a
  // colon, a is npos and the whole text becomes fail_what.
  if (const char* f = std::getenv("KOVRA_SIM_FAIL")) {
    std::string text = f;
    const size_t a = text.find(':');
    s.fail_what = text.substr(0, a);
    if (a != std::string::npos) {
      const size_t b = text.find(':', a + 1);
      s.fail_kernel = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      if (b != std::string::npos) s.fail_nth = std::max(1, std::atoi(text.c_str() + b + 1));
    }
  }
  if (const char* o = std::getenv("KOVRA_SIM_ORDER")) {
    const std::string text = o;
    if (text == "reverse") s.order = sim::Order::reverse;
    if (text.rfind("random", 0) == 0) {
      s.order = sim::Order::random;
      // Skips the six letters of "random" and one separator, so "random:42" gives seed 42, while
      // plain "random" keeps seed 0.
      if (text.size() > 7) s.order_seed = std::strtoull(text.c_str() + 7, nullptr, 10);
    }
  }
  if (const char* b = std::getenv("KOVRA_SIM_STUCK")) {
    long long a = -1;
    unsigned long long w = 0, count = 1;
    unsigned bit = 0, value = 0;
    // The fifth number is optional, hence at least four. "2:100:5:1" means the third allocation,
    // word 100, bit 5 reads 1, for one word. Requiring bit < 32 keeps the shift in apply_stuck
    // within a 32-bit word.
    if (std::sscanf(b, "%lld:%llu:%u:%u:%llu", &a, &w, &bit, &value, &count) >= 4 && bit < 32)
      s.stuck = {a, w, bit, value & 1u, std::max<unsigned long long>(1, count)};
  }
  s.pcie_flips = static_cast<uint32_t>(std::clamp<int64_t>(env_int("KOVRA_SIM_PCIE_FLIPS", 0), 0, 1 << 20));
  s.skip_dtoh = env_int("KOVRA_SIM_SKIP_DTOH", -1);
  if (const char* ids = std::getenv("KOVRA_SIM_SM_IDS")) {
    // Reads numbers up to the first thing that is not one or is above 4095. A list cut short this
    // way normally fails the length check below and is dropped as a whole.
    for (const char* p = ids; *p;) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(p, &end, 10);
      if (end == p || v > 4095) break;
      s.sm_ids.push_back(static_cast<uint32_t>(v));
      p = *end == ',' ? end + 1 : end;
    }
    if (s.sm_ids.size() != s.sms) s.sm_ids.clear();  // one number per SM, or none
  }
  read_rates(s.rates);
  return s;
}

// The address of this record is the Function handle the caller holds, so a record must neither
// move nor be destroyed while the handle is in use.
struct FunctionRec {
  std::string name;
  const sim::HostKernel* host = nullptr;
};

// The address of this record is the Module handle. State owns it through a unique_ptr, so it stays
// put when the vector of modules grows.
struct ModuleRec {
  // Names found in the PTX at load time; their FunctionRec is created only when
  // cuModuleGetFunction first asks for it.
  std::vector<std::string> entries;
  std::map<std::string, std::unique_ptr<FunctionRec>> functions;  // name -> stable handle
};

// Needed at release time: munmap wants the length back, and `mapped` tells which of the two ways
// of freeing applies.
struct Allocation {
  size_t bytes = 0;
  bool mapped = false;  // mmap'ed (large) rather than calloc'ed
};

// The whole driver state of the process, shared by the exported functions through st(). No lock
// guards it, so the calls must not overlap.
struct State {
  Settings cfg = read_settings();
  bool initialised = false;
  bool have_context = false;
  int device = 0;  // of the context
  // Ordered by address, which inside() needs to find the block that could contain a given address.
  std::map<uint64_t, Allocation> allocations;  // device address -> allocation
  std::vector<uint64_t> allocation_order;      // every allocation ever made, by index
  uint64_t allocated = 0;
  std::vector<std::unique_ptr<ModuleRec>> modules;
  std::vector<sim::TexView> textures;
  // Counted by name, so the same kernel loaded from two modules shares one count.
  std::map<std::string, int> launches_of;
  uint64_t serial = 0;
  // bulk_copies numbers the copies that reached flip_bits in both directions and picks the flipped
  // positions; bulk_dtoh counts device-to-host bulk copies alone, for skip_dtoh.
  uint64_t bulk_copies = 0, bulk_dtoh = 0;
  // Counts refused calls too, unlike allocation_order, which records only the allocations that
  // succeeded.
  uint64_t alloc_calls = 0;
  Result sticky = kSuccess;   // a kernel fault poisons the context
  Result pending = kSuccess;  // reported by the next synchronize
  bool hung = false;
};

// The first call reads the environment, so KOVRA_SIM_ variables behind Settings must be set before
// it; later changes have no effect.
State& st() {
  static State* s = new State();  // never destroyed: the worker exits without destructors
  return *s;
}

// Tells whether the range lies in one live allocation; a range crossing into a neighbouring block
// is refused even if both are live. The copy and fill entry points check with it, and the executor
// calls it for the kernels through Hardware::valid.
bool inside(uint64_t addr, size_t bytes) {
  auto& a = st().allocations;
  // upper_bound gives the first block that starts after addr, so the only block that can contain
  // addr is the one before it.
  auto it = a.upper_bound(addr);
  if (it == a.begin()) return false;
  --it;
  const size_t size = it->second.bytes;
  // Compares by subtraction, so a huge `bytes` cannot wrap around. With a block of 64 bytes at
  // 1000, address 1040 leaves 64 - 40 = 24 bytes: a range of 24 passes, 25 fails.
  return addr >= it->first && addr - it->first <= size && bytes <= size - (addr - it->first);
}

// A handle is the index in `textures` plus one, which keeps 0 free as the invalid handle. The
// pointer holds only until the next texture is added, since the vector may then move.
const sim::TexView* texture_of(uint64_t handle) {
  if (handle == 0 || handle > st().textures.size()) return nullptr;
  return &st().textures[handle - 1];
}

// Device addresses are host addresses, so a cast is the whole translation. It checks nothing:
// callers test the range with inside() or pass an address they took from the allocation tables.
template <typename T>
T* dev(uint64_t addr) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));
}

// The gate at the start of the calls that need a context. After an illegal or misaligned access it
// returns that same error from then on, so those calls fail before doing any work.
Result ready() {
  if (!st().initialised) return kErrNotInitialized;
  if (!st().have_context) return kErrInvalidContext;
  return st().sticky;
}

// Compares addresses without following fn, so a handle is dereferenced only after it matched a
// record that exists.
bool known_function(Function fn) {
  for (auto& m : st().modules)
    for (auto& [name, holder] : m->functions)
      if (reinterpret_cast<Function>(holder.get()) == fn) return true;
  return false;
}

// Shared memory in bytes per block, used by occupancy_for; 0 means that shared memory sets no
// limit for the kernel.
size_t kernel_shared_bytes(const std::string& name) {
  if (name == "kg_alu") return 1024 + 64;
  if (name == "kg_smem") return 32768 + 64;
  if (name == "kg_tex") return 64;
  if (name == "kg_perf_tensor") return 512;
  if (name == "kg_sgemm") return 16384 + 64;
  if (name == "kg_tensor") return 12288 + 64;
  if (name == "kg_gemm" || name == "kg_gemm_async") return 20480 + 17408 + 64;
  return 0;
}

// Registers per thread ptxas gives the kernels that use many; the others never run out. Cards
// below cc 8 load the sm_70 module (figures from sm_75, the oldest target ptxas still builds);
// the figures are the same whichever of our modules a kernel comes from.
int kernel_registers(const std::string& name, const Settings& c) {
  // Picks the column of the table: cc 7.5 gives 0, 8.0 gives 1, 8.6 gives 2, 10.0 gives 3 and 12.0
  // gives 4.
  const int col = c.cc_major < 8                        ? 0
                  : (c.cc_major == 8 && c.cc_minor == 0) ? 1
                  : c.cc_major == 8                      ? 2
                  : c.cc_major < 12                      ? 3
                                                         : 4;
  struct Row {
    const char* name;
    int regs[5];  // cc 7.x and older, 8.0, 8.6 and 8.9, 9.0 to 11.x (sm_90, sm_100), 12.x (sm_120)
  };
  static const Row rows[] = {{"kg_sgemm", {218, 220, 220, 222, 214}},
                             {"kg_gemm", {206, 208, 208, 203, 242}},
                             {"kg_gemm_async", {203, 203, 203, 173, 237}},
                             {"kg_tensor", {64, 47, 40, 40, 56}}};
  for (const Row& r : rows)
    if (name == r.name) return r.regs[col];
  // Zero tells occupancy_for to skip the register limit.
  return 0;
}

// Blocks one SM can hold at once: the smallest of the limits by count, threads, shared memory and
// registers. For kg_sgemm with 256 threads on cc 8.6: threads allow 1536 / 256 = 6, shared memory
// 102400 / (16448 + 1024) = 5, registers 1, so the answer is 1.
int occupancy_for(const std::string& name, int block) {
  const Settings& c = st().cfg;
  // Threads and shared memory an SM holds: 8.6, 8.9 and 12.x are the smaller consumer parts,
  // 9.0 and 10.x keep 228 KiB of shared memory.
  const bool small_sm = (c.cc_major == 8 && c.cc_minor > 0) || c.cc_major >= 12;
  const int threads = small_sm ? 1536 : (c.cc_major == 7 && c.cc_minor == 5) ? 1024 : 2048;
  const size_t smem = small_sm                            ? 102400
                      : c.cc_major == 8                   ? 167936
                      : c.cc_major >= 9                   ? 233472
                      : (c.cc_major == 7 && c.cc_minor == 5) ? 65536
                                                          : 98304;
  int blocks = std::min(32, threads / std::max(1, block));
  // From cc 8.0 on the hardware keeps 1 KiB of each block's shared memory for itself.
  const size_t need = kernel_shared_bytes(name);
  if (need > 0) blocks = std::min<int>(blocks, static_cast<int>(smem / (need + (c.cc_major >= 8 ? 1024 : 0))));
  // 64 Ki registers per SM, handed to warps in units of 256 and four warps at a time.
  if (const int regs = kernel_registers(name, c); regs > 0) {
    // Registers of a 32-thread warp, rounded up to the unit of 256: 220 * 32 = 7040 becomes 7168.
    const int per_warp = (regs * 32 + 255) / 256 * 256;
    // Rounded down to a multiple of four: 65536 / 7168 = 9 warps, of which 8 count.
    const int warps = 65536 / per_warp / 4 * 4;
    // A block of 256 threads is 8 warps, so 8 / 8 = 1 block. A block of 512 needs 16 warps and
    // gives 0, which run_kernel raises to 1.
    blocks = std::min(blocks, warps / std::max(1, (block + 31) / 32));
  }
  return blocks;
}

// The stuck cell keeps its value whatever was written: applied after everything that writes memory.
void apply_stuck() {
  const StuckBit& s = st().cfg.stuck;
  if (s.allocation < 0 || s.allocation >= static_cast<int64_t>(st().allocation_order.size())) return;
  const uint64_t base = st().allocation_order[s.allocation];
  for (uint64_t k = 0; k < s.count; ++k) {
    const uint64_t at = base + (s.word + k) * 4;
    if (!inside(at, 4) || !inside(base, 4)) return;  // freed, or beyond the allocation
    uint32_t& w = *dev<uint32_t>(at);
    // Touches the one bit and leaves the other 31 as written: for bit 5 it sets 0x20 when the
    // value is 1 and clears it when the value is 0.
    w = s.value ? (w | (1u << s.bit)) : (w & ~(1u << s.bit));
  }
}

// A link that flips bits: positions fixed by the copy's number.
void flip_bits(void* data, size_t bytes) {
  // Numbered even when no flips are configured. Callers pass at least kBulkCopy bytes, which keeps
  // the modulus below from being zero.
  const uint64_t copy = ++st().bulk_copies;
  auto* p = static_cast<uint8_t*>(data);
  for (uint32_t k = 0; k < st().cfg.pcie_flips; ++k) {
    // The copy number sits above the low 32 bits and k within them, so each flip of each copy
    // hashes a different input while a rerun with the same sequence of copies hits the same bits.
    // Two flips can land on the same bit and cancel out, so pcie_flips is an upper bound on the
    // damage.
    const uint64_t bit = splitmix64(copy << 32 | k) % (uint64_t(bytes) * 8);
    p[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// Sleeps until an absolute time, so a sleep cut short by a signal resumes towards the same
// deadline instead of starting over.
void sleep_seconds(double s) {
  if (s <= 0) return;
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const double ns = t.tv_nsec + s * 1e9;
  t.tv_sec += static_cast<time_t>(ns / 1e9);
  // Keeps tv_nsec below one second, as clock_nanosleep requires; otherwise it would return an
  // error each time and the loop below would never end. With 700,000,000 ns on the clock and s =
  // 0.5, ns is 1.2e9: one second is carried and 200,000,000 remain.
  t.tv_nsec = static_cast<long>(ns - std::floor(ns / 1e9) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// The throughput kernels would run billions of operations: their time is modelled from the rates.
bool modelled(const std::string& name, unsigned grid, unsigned block, void** params, Result& r) {
  const Rates& rates = st().cfg.rates;
  // Returning true means the launch was dealt with here and r holds its result; no data is copied,
  // only the two ranges are checked and the time is spent.
  if (name == "kg_perf_copy") {
    uint64_t src = 0, dst = 0, count = 0;
    std::memcpy(&src, params[0], 8);
    std::memcpy(&dst, params[1], 8);
    std::memcpy(&count, params[2], 8);
    r = inside(src, count * 16) && inside(dst, count * 16) ? kSuccess : kErrIllegalAddress;
    // Elements are 16 bytes and count twice, once read and once written: 250,000,000 of them at
    // 400 GB/s take 8e9 / 4e11 = 0.02 s.
    if (r == kSuccess) sleep_seconds(2.0 * count * 16 / (rates.copy * 1e9));
    return true;
  }
  double ops = 0, rate = 0;
  // ops is the number of operations the model charges each thread per iteration. Any kernel not
  // named here returns false and is executed for real by run_kernel.
  if (name == "kg_perf_fp32") ops = 256, rate = rates.fp32;
  else if (name == "kg_perf_fp64") ops = 128, rate = rates.fp64;
  else if (name == "kg_perf_int32") ops = 256, rate = rates.int32;
  else if (name == "kg_perf_tensor") ops = 1024, rate = rates.tensor;
  else return false;
  uint64_t sink = 0;
  uint32_t iters = 0;
  std::memcpy(&sink, params[0], 8);
  std::memcpy(&iters, params[1], 4);
  r = inside(sink, 4) ? kSuccess : kErrIllegalAddress;
  // For kg_perf_fp32 with 100 blocks of 256 threads and 1000 iterations: 100 * 256 * 1000 * 256 =
  // 6.55e9 operations, about 0.33 ms at 20 TFLOPS.
  if (r == kSuccess) sleep_seconds(double(grid) * block * iters * ops / (rate * 1e12));
  return true;
}

// Runs a launch to its end on the calling thread and returns its result, which cuLaunchKernel
// holds back for the next synchronize. Throughput kernels are answered by modelled; the rest go to
// the executor with the simulated hardware described from Settings.
Result run_kernel(const FunctionRec& fn, unsigned grid, unsigned block, void** params) {
  Result r = kSuccess;
  if (modelled(fn.name, grid, block, params, r)) return r;
  const Settings& cfg = st().cfg;
  sim::Hardware hw;
  hw.sms = cfg.sms;
  hw.sm_ids = cfg.sm_ids;
  hw.bad_sm = cfg.bad_sm;
  hw.hang_sm = cfg.hang_sm;
  hw.order = cfg.order;
  hw.order_seed = cfg.order_seed;
  // The executor calls back into this file's tables, so accesses are judged against the
  // allocations live at this launch.
  hw.valid = inside;
  hw.texture = texture_of;
  // The limit is for the whole device: occupancy per SM times the number of SMs, with at least one
  // block per SM so that a launch can always make progress. Occupancy 1 on 8 SMs gives 8.
  const uint32_t resident = cfg.sms * static_cast<uint32_t>(std::max(1, occupancy_for(fn.name, static_cast<int>(block))));
  const sim::LaunchOutcome out = sim::execute(*fn.host, grid, block, params, hw, resident, ++st().serial);
  // A kernel whose threads wait at different barriers is a fault in its source: say where.
  if (out.code == kErrLaunchFailed) std::fprintf(stderr, "kovra-sim: %s\n", out.detail.c_str());
  // Nothing clears this flag, so every later cuCtxSynchronize that gets past ready() blocks as
  // well.
  if (out.hung) st().hung = true;
  // The driver names the faulting SM's place in the kernel log.
  if (out.code == kErrIllegalAddress && out.fault_sm >= 0) sim::log_fault(st().device, static_cast<uint32_t>(out.fault_sm));
  return out.code;
}

// Null for a code without a text, which cuGetErrorString turns into kErrInvalidValue.
const char* error_text(Result code) {
  switch (code) {
    case kSuccess: return "no error";
    case kErrInvalidValue: return "invalid argument";
    case kErrOutOfMemory: return "out of memory";
    case kErrNotInitialized: return "initialization error";
    case kErrNoDevice: return "no CUDA-capable device is detected";
    case kErrInvalidDevice: return "invalid device ordinal";
    case kErrInvalidContext: return "invalid device context";
    case kErrNoBinaryForGpu: return "no kernel image is available for execution on the device";
    case kErrInvalidPtx: return "a PTX JIT compilation failed";
    case kErrInvalidHandle: return "invalid resource handle";
    case kErrNotFound: return "named symbol not found";
    case kErrIllegalAddress: return "an illegal memory access was encountered";
    case kErrMisalignedAddress: return "misaligned address";
    case kErrLaunchFailed: return "unspecified launch failure";
    case kErrNotSupported: return "operation not supported";
    case kErrSystemDriverMismatch: return "system has unsupported display driver / cuda driver combination";
    default: return nullptr;
  }
}

// Cuts the text to size - 1 characters and always terminates it; a missing or zero-sized buffer is
// left alone, since a JIT log is optional for the caller.
void write_log(char* log, size_t size, const std::string& text) {
  if (!log || size == 0) return;
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(log, text.data(), n);
  log[n] = 0;
}

// Tests only the first field of KOVRA_SIM_FAIL; callers that care about the kernel or the count
// compare those themselves.
bool fails(const char* what) { return st().cfg.fail_what == what; }

}  // namespace

#define SIM_API extern "C" __attribute__((visibility("default")))

SIM_API Result cuInit(unsigned flags) {
  if (flags != 0) return kErrInvalidValue;
  // A driver that is installed but cannot start: no card, or a library of another version.
  if (fails("init")) return static_cast<Result>(std::strtol(st().cfg.fail_kernel.c_str(), nullptr, 10));
  st().initialised = true;
  sim::deliver_late_lines();
  return kSuccess;
}

// Answers before cuInit as well, since it depends on no state.
SIM_API Result cuDriverGetVersion(int* v) {
  if (!v) return kErrInvalidValue;
  *v = 12020;
  return kSuccess;
}

SIM_API Result cuDeviceGetCount(int* n) {
  if (!st().initialised) return kErrNotInitialized;
  if (!n) return kErrInvalidValue;
  *n = st().cfg.gpus;
  return kSuccess;
}

SIM_API Result cuDeviceGet(Device* d, int ordinal) {
  if (!st().initialised) return kErrNotInitialized;
  if (!d) return kErrInvalidValue;
  if (ordinal < 0 || ordinal >= st().cfg.gpus) return kErrInvalidDevice;
  *d = ordinal;
  return kSuccess;
}

SIM_API Result cuDeviceGetName(char* name, int len, Device d) {
  if (d < 0 || d >= st().cfg.gpus) return kErrInvalidDevice;
  if (!name || len <= 0) return kErrInvalidValue;
  write_log(name, static_cast<size_t>(len), "Kovra Simulated GPU");
  return kSuccess;
}

SIM_API Result cuDeviceGetAttribute(int* v, int attrib, Device d) {
  if (d < 0 || d >= st().cfg.gpus) return kErrInvalidDevice;
  if (!v) return kErrInvalidValue;
  const Settings& c = st().cfg;
  switch (attrib) {
    case kAttrClockRate: *v = 1695000; break;
    case kAttrMultiprocessorCount: *v = static_cast<int>(c.sms); break;
    case kAttrPciBusId: *v = static_cast<int>(sim::pci_place(d).bus); break;
    case kAttrPciDomainId: *v = static_cast<int>(sim::pci_place(d).domain); break;
    case kAttrPciDeviceId: *v = 0; break;
    case kAttrMemoryClockRate: *v = 7001000; break;
    case kAttrGlobalMemoryBusWidth: *v = 256; break;
    case kAttrL2CacheSize: *v = 4 << 20; break;
    case kAttrComputeCapabilityMajor: *v = c.cc_major; break;
    case kAttrComputeCapabilityMinor: *v = c.cc_minor; break;
    default: return kErrInvalidValue;
  }
  return kSuccess;
}

SIM_API Result cuDeviceTotalMem_v2(size_t* bytes, Device d) {
  if (d < 0 || d >= st().cfg.gpus) return kErrInvalidDevice;
  if (!bytes) return kErrInvalidValue;
  *bytes = st().cfg.vram;
  return kSuccess;
}

SIM_API Result cuCtxCreate_v2(Context* ctx, unsigned, Device d) {
  if (!st().initialised) return kErrNotInitialized;
  if (d < 0 || d >= st().cfg.gpus) return kErrInvalidDevice;
  if (!ctx) return kErrInvalidValue;
  if (fails("context")) return kErrOutOfMemory;
  // The handle only has to be a non-null address, so every context gets the same one; which device
  // it belongs to is kept in State.
  static int context_token;
  *ctx = reinterpret_cast<Context>(&context_token);
  st().have_context = true;
  st().device = d;
  return kSuccess;
}

// The kernels have already run inside cuLaunchKernel; this call is where their outcome becomes
// visible.
SIM_API Result cuCtxSynchronize() {
  if (Result r = ready(); r != kSuccess) return r;
  while (st().hung) pause();  // the launch on the hanging SM never completes
  const Result r = st().pending;
  st().pending = kSuccess;
  // Address faults stay for good, so ready() refuses everything after them. Other errors, such as
  // a simulated "sync" failure, are reported once and the context remains usable.
  if (r == kErrIllegalAddress || r == kErrMisalignedAddress) st().sticky = r;
  return r;
}

// Accepts PTX text only, read up to its terminating zero. No code is compiled: the text is checked
// against the device and against the host kernels, and later launches run the latter.
SIM_API Result cuModuleLoadDataEx(Module* mod, const void* image, unsigned n, JitOption* options, void** values) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!mod || !image) return kErrInvalidValue;
  char* log = nullptr;
  size_t log_size = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (options[i] == kJitErrorLogBuffer) log = static_cast<char*>(values[i]);
    // The JIT interface passes the size itself in the pointer slot, not the address of a size.
    if (options[i] == kJitErrorLogBufferSize) log_size = reinterpret_cast<uintptr_t>(values[i]);
  }
  const std::string text(static_cast<const char*>(image));
  if (fails("module")) {
    write_log(log, log_size, "ptxas fatal   : simulated JIT failure");
    return kErrInvalidPtx;
  }
  const size_t target = text.find(".target sm_");
  if (target == std::string::npos) {
    write_log(log, log_size, "ptxas fatal   : no .target directive");
    return kErrInvalidPtx;
  }
  // 11 is the length of ".target sm_", so atoi starts at the first digit.
  const int sm = std::atoi(text.c_str() + target + 11);
  // cc 8.6 compares as 86, so sm_80 loads and sm_90 is refused.
  if (sm > st().cfg.cc_major * 10 + st().cfg.cc_minor) {
    write_log(log, log_size, "ptxas fatal   : target sm_" + std::to_string(sm) + " is newer than this device");
    return kErrNoBinaryForGpu;
  }
  // Held locally until every entry has passed, so an early return frees it and leaves no
  // half-loaded module behind.
  auto rec = std::make_unique<ModuleRec>();
  // Every entry runs the kernel compiled from the same source; its parameter list must be the one
  // the PTX declares, since launches are decoded by it.
  for (const PtxEntry& e : ptx_entries(text)) {
    const sim::HostKernel* host = sim::find_host_kernel(e.name);
    if (!host) {
      write_log(log, log_size, "kovra-sim: entry " + e.name + " has no kernel source");
      return kErrInvalidPtx;
    }
    if (host->param_sizes != e.param_sizes) {
      auto list = [](const std::vector<uint32_t>& v) {
        std::string t;
        for (uint32_t x : v) t += (t.empty() ? "" : ",") + std::to_string(x);
        return t;
      };
      write_log(log, log_size, "kovra-sim: entry " + e.name + " takes parameters of " + list(e.param_sizes) +
                                   " bytes in the PTX but " + list(host->param_sizes) + " in its source");
      return kErrInvalidPtx;
    }
    rec->entries.push_back(e.name);
  }
  *mod = reinterpret_cast<Module>(rec.get());
  // Moving the unique_ptr does not move the record, so the handle stored just above stays valid.
  st().modules.push_back(std::move(rec));
  return kSuccess;
}

SIM_API Result cuModuleGetFunction(Function* fn, Module mod, const char* name) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!fn || !name) return kErrInvalidValue;
  for (auto& m : st().modules) {
    if (reinterpret_cast<Module>(m.get()) != mod) continue;
    if (std::find(m->entries.begin(), m->entries.end(), name) == m->entries.end()) return kErrNotFound;
    // Creates an empty slot at the first request and finds the filled one afterwards, so asking
    // twice for a name returns the same handle.
    auto& holder = m->functions[name];
    // The host kernel cannot be null here: loading refuses a module with an entry that has no
    // source.
    if (!holder) holder = std::make_unique<FunctionRec>(FunctionRec{name, sim::find_host_kernel(name)});
    *fn = reinterpret_cast<Function>(holder.get());
    return kSuccess;
  }
  return kErrInvalidHandle;
}

// Runs the kernel before returning, yet reports its errors as an asynchronous driver would: only
// bad arguments, an earlier fault or a simulated "launch" failure come back from here, the rest
// waits for cuCtxSynchronize.
SIM_API Result cuLaunchKernel(Function fn, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                              unsigned bz, unsigned shared, Stream, void** params, void** extra) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!fn || !known_function(fn)) return kErrInvalidHandle;
  // Only one-dimensional grids and blocks of up to 1024 threads are accepted, without dynamic
  // shared memory and with the arguments in `params`.
  if (gx == 0 || gy != 1 || gz != 1 || bx == 0 || bx > 1024 || by != 1 || bz != 1 || shared != 0 || extra || !params)
    return kErrInvalidValue;
  const FunctionRec& rec = *reinterpret_cast<const FunctionRec*>(fn);
  const int nth = ++st().launches_of[rec.name];
  const Settings& c = st().cfg;
  const bool chosen = c.fail_kernel == rec.name && c.fail_nth == nth;
  // The kernel does not run and memory stays as it was, but the launch has been counted, so with
  // fail_nth = 2 the third launch goes through.
  if (chosen && c.fail_what == "launch") return kErrLaunchFailed;
  const Result r = run_kernel(rec, gx, bx, params);
  apply_stuck();
  // The first error since the last synchronize is kept and later ones are dropped. A "sync"
  // failure replaces the result after the kernel has run, so its writes are already in memory.
  if (st().pending == kSuccess) st().pending = chosen && c.fail_what == "sync" ? kErrLaunchFailed : r;
  return kSuccess;
}

SIM_API Result cuMemAlloc_v2(DevPtr* ptr, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!ptr || bytes == 0) return kErrInvalidValue;
  // Counted before any refusal, so "alloc:3" hits the third call whether or not the first two
  // succeeded.
  const uint64_t call = ++st().alloc_calls;
  // "alloc" alone refuses every allocation, "alloc:N" only the Nth of the process.
  if (fails("alloc") && (st().cfg.fail_kernel.empty() || std::strtoull(st().cfg.fail_kernel.c_str(), nullptr, 10) == call))
    return kErrOutOfMemory;
  if (st().allocated + bytes > st().cfg.vram) return kErrOutOfMemory;
  // Free memory in pieces (fragmented, or taken by another process since it was queried): the
  // total still looks free, yet one large block is refused.
  if (st().cfg.max_block > 0 && bytes > st().cfg.max_block) return kErrOutOfMemory;
  // Large blocks sit on huge pages: the kernels stride through them a word per thread.
  const bool mapped = bytes >= (2u << 20);
  void* p = nullptr;
  if (mapped) {
    // Both ways return zero-filled memory. Pages of a mapping take host memory only once touched,
    // so a test can ask for more simulated memory than it uses.
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return kErrOutOfMemory;
    madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::calloc(1, bytes);
    if (!p) return kErrOutOfMemory;
  }
  *ptr = reinterpret_cast<uintptr_t>(p);
  st().allocations[*ptr] = Allocation{bytes, mapped};
  // Never shortened: the stuck cell names its allocation by position in this list.
  st().allocation_order.push_back(*ptr);
  st().allocated += bytes;
  return kSuccess;
}

SIM_API Result cuMemFree_v2(DevPtr ptr) {
  if (Result r = ready(); r != kSuccess) return r;
  auto it = st().allocations.find(ptr);
  // Only the exact start of a live block is accepted, so a second free, an address inside a block
  // or null returns an error and changes nothing.
  if (it == st().allocations.end()) return kErrInvalidValue;
  st().allocated -= it->second.bytes;
  if (it->second.mapped) munmap(dev<void>(ptr), it->second.bytes);
  else std::free(dev<void>(ptr));
  // Comes last because the size and the kind of mapping are read through `it` until here.
  st().allocations.erase(it);
  return kSuccess;
}

SIM_API Result cuMemcpyHtoD_v2(DevPtr dst, const void* src, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!src || !inside(dst, bytes)) return kErrInvalidValue;
  std::memcpy(dev<void>(dst), src, bytes);
  // The flips land in device memory and leave the caller's source intact. The stuck cell is
  // applied after them, so it wins if both hit the same bit.
  if (bytes >= kBulkCopy) flip_bits(dev<void>(dst), bytes);
  apply_stuck();
  return kSuccess;
}

SIM_API Result cuMemcpyDtoH_v2(void* dst, DevPtr src, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!dst || !inside(src, bytes)) return kErrInvalidValue;
  // The size is tested first, so small copies do not advance the count. The default -1 becomes the
  // largest 64-bit number, which the count does not reach. A skipped copy reports success and
  // leaves dst with its old contents.
  if (bytes >= kBulkCopy && ++st().bulk_dtoh == static_cast<uint64_t>(st().cfg.skip_dtoh)) return kSuccess;
  std::memcpy(dst, dev<void>(src), bytes);
  // Only the host's copy is damaged, so reading the same device memory again draws other
  // positions.
  if (bytes >= kBulkCopy) flip_bits(dst, bytes);
  return kSuccess;
}

// count is in 32-bit words, not bytes, hence the factor of 4 in the range check.
SIM_API Result cuMemsetD32_v2(DevPtr dst, unsigned value, size_t count) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!inside(dst, count * 4)) return kErrInvalidValue;
  std::fill_n(dev<uint32_t>(dst), count, value);
  apply_stuck();
  return kSuccess;
}

SIM_API Result cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!free_bytes || !total_bytes) return kErrInvalidValue;
  *total_bytes = st().cfg.vram;
  *free_bytes = st().cfg.vram - std::min(st().cfg.vram, st().allocated);
  return kSuccess;
}

// Ordinary heap memory stands in for pinned memory. It is not entered in the allocation table, so
// it uses up no device memory and inside() does not know it.
SIM_API Result cuMemHostAlloc(void** p, size_t bytes, unsigned flags) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!p || bytes == 0 || flags != 0) return kErrInvalidValue;
  if (fails("pinned")) return kErrOutOfMemory;
  *p = std::malloc(bytes);
  return *p ? kSuccess : kErrOutOfMemory;
}

SIM_API Result cuMemFreeHost(void* p) {
  if (Result r = ready(); r != kSuccess) return r;
  std::free(p);
  return kSuccess;
}

// Does not go through ready(), so an error can still be put into words before cuInit or after a
// fault has poisoned the context.
SIM_API Result cuGetErrorString(Result code, const char** text) {
  if (!text) return kErrInvalidValue;
  *text = error_text(code);
  return *text ? kSuccess : kErrInvalidValue;
}

SIM_API Result cuOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, Function fn, int block, size_t dynamic) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!blocks || block <= 0 || !fn || !known_function(fn)) return kErrInvalidValue;
  *blocks = dynamic == 0 ? occupancy_for(reinterpret_cast<const FunctionRec*>(fn)->name, block) : 1;
  return kSuccess;
}

namespace {

// The body behind cuTexObjectCreate. It supports what the checks below let through: pitched 2D
// memory with four float channels, wrapped at the edges, without a resource view.
Result tex_object_create(TexObject* tex, const ResourceDesc* res, const TextureDesc* desc, const ResourceViewDesc* view) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!tex || !res || !desc || view) return kErrInvalidValue;
  if (res->res_type != kResourceTypePitch2D || res->flags != 0) return kErrInvalidValue;
  const auto& p = res->res.pitch2d;
  // A texel is four floats, 16 bytes, so a row of width 256 needs a pitch of at least 4096.
  if (p.format != kFormatFloat || p.num_channels != 4 || p.width == 0 || p.height == 0 || p.pitch_in_bytes < p.width * 16)
    return kErrInvalidValue;
  if (!inside(p.dev_ptr, p.pitch_in_bytes * p.height)) return kErrInvalidValue;
  for (int32_t mode : desc->address_mode)
    if (mode != kAddressWrap) return kErrNotSupported;
  sim::TexView t;
  // The view points straight into the allocation and copies nothing, so later writes to that
  // memory show up in texture reads.
  t.base = dev<const float>(p.dev_ptr);
  t.width = p.width;
  t.height = p.height;
  t.pitch_bytes = p.pitch_in_bytes;
  t.linear = desc->filter_mode == kFilterLinear;
  t.normalized = (desc->flags & kTexNormalizedCoords) != 0;
  // The size after this push is the new handle, one more than the index, which is what texture_of
  // undoes.
  st().textures.push_back(t);
  *tex = st().textures.size();
  return kSuccess;
}

}  // namespace

using TexCreateFn = Result (*)(TexObject*, const ResourceDesc*, const TextureDesc*, const ResourceViewDesc*);

// An old driver has no texture objects: the symbol then resolves to null, as if it were absent.
extern "C" __attribute__((visibility("hidden"))) TexCreateFn kovra_sim_resolve_tex() {
  // This runs when the dynamic loader resolves the symbol, not when the function is called, and
  // reads the variable directly instead of through st().
  const char* off = std::getenv("KOVRA_SIM_NO_TEXTURE");
  // Unset, empty and "0" all keep texture support; any other value removes it.
  return off && *off && std::strcmp(off, "0") != 0 ? nullptr : tex_object_create;
}

SIM_API Result cuTexObjectCreate(TexObject*, const ResourceDesc*, const TextureDesc*, const ResourceViewDesc*)
    __attribute__((ifunc("kovra_sim_resolve_tex")));
