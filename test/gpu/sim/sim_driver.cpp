// A CUDA driver simulated on the CPU, loaded by the tests through KOVRA_CUDA_LIB. It exports the
// entry points kovra-gpu binds, recognises our kernels by name and runs their CPU reference.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mix.h"
#include "sim_kernels.h"
#include "tester/tests/cuda_abi.h"

using namespace cu;

namespace {

// Read from the environment once, when st() first builds the State. Variables must be set before
// the first driver call that reaches it; later changes have no effect.
struct Settings {
  int gpus = 1;
  uint32_t sms = 8;
  int cc_major = 8, cc_minor = 6;
  uint64_t vram = 8192ull << 20;
  // Compared as signed 64-bit numbers, so the default -1 matches no SM.
  int64_t bad_sm = -1;
  int64_t hang_sm = -1;
  std::string fail_what;  // "launch", "sync", "module", "context", "alloc"
  std::string fail_kernel;
  // Counts launches of fail_kernel from 1. Only "launch" and "sync" look at the kernel and this
  // count; the other kinds fail on each call.
  int fail_nth = 1;
};

// Unset and empty give the fallback, but text that does not start with a number gives 0, because
// strtoll reports no error here.
int64_t env_int(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

Settings read_settings() {
  Settings s;
  // Zero is allowed, so a machine without a card can be simulated. The SM count below starts at 1,
  // because it is used as a divisor.
  s.gpus = static_cast<int>(std::clamp<int64_t>(env_int("KOVRA_SIM_GPUS", 1), 0, 16));
  s.sms = static_cast<uint32_t>(std::clamp<int64_t>(env_int("KOVRA_SIM_SMS", 8), 1, 1024));
  if (const char* cc = std::getenv("KOVRA_SIM_CC")) {
    // Parsed into locals first, so a value such as "7" without a minor part leaves the default 8.6
    // whole instead of changing half of it.
    int major = 0, minor = 0;
    if (std::sscanf(cc, "%d.%d", &major, &minor) == 2) {
      s.cc_major = major;
      s.cc_minor = minor;
    }
  }
  s.vram = static_cast<uint64_t>(std::max<int64_t>(1, env_int("KOVRA_SIM_VRAM_MB", 8192))) << 20;
  s.bad_sm = env_int("KOVRA_SIM_BAD_SM", -1);
  s.hang_sm = env_int("KOVRA_SIM_HANG_SM", -1);
  if (const char* f = std::getenv("KOVRA_SIM_FAIL")) {
    std::string text = f;
    // The form is what:kernel:nth, with the later parts optional. "sync:kg_alu:3" makes the third
    // launch of kg_alu fail at the next synchronize, and "alloc" alone makes allocations fail.
    const size_t a = text.find(':');
    s.fail_what = text.substr(0, a);
    if (a != std::string::npos) {
      const size_t b = text.find(':', a + 1);
      s.fail_kernel = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      if (b != std::string::npos) s.fail_nth = std::max(1, std::atoi(text.c_str() + b + 1));
    }
  }
  return s;
}

struct ModuleRec {
  std::vector<std::string> entries;
  std::map<std::string, std::unique_ptr<std::string>> functions;  // name -> stable handle storage
};

struct TexRec {
  sim::TexView view;
};

// The whole simulated driver shares this one record, with a single context for all cards. Nothing
// is locked, so the entry points must be called by one thread at a time.
struct State {
  Settings cfg = read_settings();
  bool initialised = false;
  bool have_context = false;
  // Ordered by start address, which lets inside() find the block around an address.
  std::map<uint64_t, size_t> allocations;  // device address -> bytes
  uint64_t allocated = 0;
  std::vector<std::unique_ptr<ModuleRec>> modules;
  std::vector<TexRec> textures;
  std::map<std::string, int> launches_of;
  uint64_t serial = 0;
  // A launch result goes into pending and is handed out by cuCtxSynchronize. An illegal address
  // then moves on to sticky, which ready() returns from there on.
  Result sticky = kSuccess;   // a kernel fault poisons the context
  Result pending = kSuccess;  // reported by the next synchronize
  bool hung = false;
};

State& st() {
  static State* s = new State();  // never destroyed: the worker exits without destructors
  return *s;
}

// The block that starts last at or before addr is the only one that can hold the range. The sizes
// are compared by subtraction, so a huge addr or bytes can't wrap around. For a block of 64 bytes
// at 1000, address 1032 with 32 bytes passes (32 <= 64 - 32) and 33 bytes do not.
bool inside(uint64_t addr, size_t bytes) {
  auto& a = st().allocations;
  auto it = a.upper_bound(addr);
  if (it == a.begin()) return false;
  --it;
  return addr >= it->first && addr - it->first <= it->second && bytes <= it->second - (addr - it->first);
}

// Device addresses are host pointers from calloc, so a cast is enough. Check the range with
// inside() before using the result.
template <typename T>
T* dev(uint64_t addr) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));
}

// Entry points that need a context call this first. Nothing resets sticky, not even a new context,
// so after an illegal address they keep failing until the process ends.
Result ready() {
  if (!st().initialised) return kErrNotInitialized;
  if (!st().have_context) return kErrInvalidContext;
  return st().sticky;
}

const char* function_name(Function fn) { return reinterpret_cast<const std::string*>(fn)->c_str(); }

// Compares addresses without reading through fn, so an unknown handle is refused before
// function_name() would follow it.
bool known_function(Function fn) {
  for (auto& m : st().modules)
    for (auto& [name, holder] : m->functions)
      if (reinterpret_cast<Function>(holder.get()) == fn) return true;
  return false;
}

// Shared memory one block of the kernel takes; 0 means it does not limit the number of blocks in
// occupancy_for().
size_t kernel_shared_bytes(const std::string& name) {
  if (name == "kg_alu") return 1024 + 64;
  if (name == "kg_smem") return 32768 + 64;
  if (name == "kg_tex") return 64;
  return 0;
}

// The lowest of three limits: 32 blocks, threads per SM and shared memory per SM. On 8.6 with
// blocks of 256 threads, 1536 / 256 allows 6; kg_smem needs 32832 bytes of 102400, so it gets 3,
// while kg_alu stays at 6.
int occupancy_for(const std::string& name, int block) {
  const Settings& c = st().cfg;
  const int threads = (c.cc_major == 8 && c.cc_minor > 0) ? 1536 : (c.cc_major == 7 && c.cc_minor == 5) ? 1024 : 2048;
  const size_t smem = c.cc_major == 8 ? (c.cc_minor == 0 ? 167936 : 102400) : (c.cc_major == 7 && c.cc_minor == 5) ? 65536 : 98304;
  int blocks = std::min(32, threads / std::max(1, block));
  const size_t need = kernel_shared_bytes(name);
  if (need > 0) blocks = std::min<int>(blocks, static_cast<int>(smem / need));
  return blocks;
}

// Runs a consistency kernel: items go to the SMs the way a dynamic counter would hand them out.
Result run_items(const std::string& name, unsigned grid, void** params) {
  const Settings& cfg = st().cfg;
  // Each params entry points to an argument's value, so the address is read through it. The first
  // three arguments are common to the kernels handled here: control words, results and SM numbers.
  const uint64_t ctl_addr = *static_cast<uint64_t*>(params[0]);
  const uint64_t res_addr = *static_cast<uint64_t*>(params[1]);
  const uint64_t sm_addr = *static_cast<uint64_t*>(params[2]);
  // Checked before the control words are read, because the sizes of the other buffers come from
  // them.
  if (!inside(ctl_addr, 32)) return kErrIllegalAddress;
  uint32_t* ctl = dev<uint32_t>(ctl_addr);
  const uint32_t items = ctl[1], groups = ctl[2], filter = ctl[3], seed = ctl[4], iters = ctl[5];
  if (items > 0 && groups == 0) return kErrLaunchFailed;  // the kernel would divide by zero
  // Widened to size_t first, since items * 8 could wrap in 32 bits and let a short buffer pass.
  if (!inside(res_addr, size_t(items) * 8) || !inside(sm_addr, size_t(items) * 4)) return kErrIllegalAddress;
  // Block b runs on SM b mod sms; with a filter only that SM's blocks work.
  const uint32_t used = std::min<uint32_t>(grid, cfg.sms);
  // Read as signed, a negative filter such as 0xFFFFFFFF means no filter.
  if (static_cast<int32_t>(filter) >= 0) {
    if (filter >= used) return kSuccess;  // no block there: nothing is done
    if (static_cast<int64_t>(filter) == cfg.hang_sm) {
      // Only a launch filtered to this SM hangs. The launch itself succeeds and the wait comes in
      // cuCtxSynchronize, as with a real asynchronous launch.
      st().hung = true;
      return kSuccess;
    }
  }
  sim::TexView tex;
  const uint32_t* operands = nullptr;
  uint32_t n = 0;
  if (name == "kg_smem") {
    const uint64_t op = *static_cast<uint64_t*>(params[3]);
    n = *static_cast<uint32_t*>(params[4]);
    if (n == 0 || !inside(op, size_t(n) * 4)) return kErrIllegalAddress;
    operands = dev<const uint32_t>(op);
  } else if (name == "kg_tex") {
    const uint64_t handle = *static_cast<uint64_t*>(params[3]);
    // Texture handles count from 1, so 0 stays free for "none"; handle 1 is textures[0].
    if (handle == 0 || handle > st().textures.size()) return kErrIllegalAddress;
    tex = st().textures[handle - 1].view;
  }
  const uint64_t serial = ++st().serial;
  std::map<uint32_t, uint64_t> cache;  // replicas of one group compute the same value
  uint64_t* results = dev<uint64_t>(res_addr);
  uint32_t* sm_of = dev<uint32_t>(sm_addr);
  std::map<uint32_t, std::vector<uint32_t>> placed;  // group -> SMs its replicas ran on
  for (uint32_t slot = 0; slot < items; ++slot) {
    // With 6 items in 3 groups, slots 0 and 3 are both replicas of group 0 and must give the same
    // value on healthy SMs.
    const uint32_t g = slot % groups;
    uint32_t sm = filter;
    if (static_cast<int32_t>(filter) < 0) {
      // Pseudo-random per launch; with three SMs or more a group's replicas run on different ones.
      std::vector<uint32_t>& taken = placed[g];
      // The launch number in the upper half changes the placement from launch to launch, yet the
      // same series of launches gives the same placement in each run.
      uint64_t h = serial << 32 | slot;
      // Draws again until the SM is new to this group. The size test ends the loop once the group
      // has been on each used SM, when no new one is left to find. With one or two SMs the first
      // draw stands, so replicas may share one.
      do {
        h = splitmix64(h);
        sm = static_cast<uint32_t>(h % used);
      } while (used >= 3 && taken.size() < used &&
               std::find(taken.begin(), taken.end(), sm) != taken.end());
      taken.push_back(sm);
    }
    auto it = cache.find(g);
    if (it == cache.end()) {
      uint64_t v = 0;
      if (name == "kg_alu") v = sim::alu_item(g, seed, iters);
      else if (name == "kg_smem") v = sim::smem_item(g, seed, iters, operands, n);
      else v = sim::tex_item(g, seed, iters, tex);
      it = cache.emplace(g, v).first;
    }
    // A copy, so the fault below does not get into the cache and spread to the group's healthy
    // replicas. The | 1u keeps the XOR mask from being 0, so the value is sure to change.
    uint64_t v = it->second;
    // A faulty SM computes a different wrong value for every item.
    if (static_cast<int64_t>(sm) == cfg.bad_sm) v ^= splitmix64(serial << 32 ^ slot) | 1u;
    results[slot] = v;
    sm_of[slot] = sm;
  }
  // What a shared counter holds after each used SM has drawn once past the last item: 100 items on
  // 8 SMs leave 108.
  ctl[0] = items + used;
  return kSuccess;
}

Result run_kernel(const std::string& name, unsigned grid, unsigned block, void** params) {
  const Settings& cfg = st().cfg;
  if (name == "kg_smscan") {
    const uint64_t out = *static_cast<uint64_t*>(params[0]);
    if (!inside(out, size_t(grid) * 4)) return kErrIllegalAddress;
    // Blocks go round the SMs in turn, the same rule run_items uses for its filter: with 8 SMs,
    // block 9 reports SM 1.
    for (unsigned b = 0; b < grid; ++b) dev<uint32_t>(out)[b] = b % cfg.sms;
    return kSuccess;
  }
  if (name == "kg_fault") {
    const uint32_t sm = *static_cast<uint32_t*>(params[0]);
    // Faults only if a block of the grid lands on the chosen SM; otherwise the kernel does
    // nothing.
    return sm < std::min<uint32_t>(grid, cfg.sms) ? kErrIllegalAddress : kSuccess;
  }
  if (name == "kg_fill") {
    const uint64_t buf = *static_cast<uint64_t*>(params[0]);
    const uint64_t count = *static_cast<uint64_t*>(params[1]);
    const uint32_t seed = *static_cast<uint32_t*>(params[2]);
    const bool float_mode = *static_cast<uint32_t*>(params[3]) != 0;
    if (!inside(buf, count * 4)) return kErrIllegalAddress;
    uint32_t* w = dev<uint32_t>(buf);
    for (uint64_t i = 0; i < count; ++i) w[i] = sim::fill_word(i, seed, float_mode);
    return kSuccess;
  }
  if (name == "kg_alu" || name == "kg_smem" || name == "kg_tex") {
    if (block > 256) return kErrInvalidValue;
    return run_items(name, grid, params);
  }
  return kErrNotSupported;  // a kernel this simulator does not know
}

// An unknown code gives null, which cuGetErrorString turns into an error.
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
    case kErrLaunchFailed: return "unspecified launch failure";
    case kErrNotSupported: return "operation not supported";
    default: return nullptr;
  }
}

// Cuts the text to fit and ends it with a zero: a buffer of 8 keeps 7 characters. A missing or
// empty buffer is left alone, since a caller need not ask for a log.
void write_log(char* log, size_t size, const std::string& text) {
  if (!log || size == 0) return;
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(log, text.data(), n);
  log[n] = 0;
}

bool fails(const char* what) { return st().cfg.fail_what == what; }

}  // namespace

// Exports the plain C name, so a lookup by symbol name in the loaded library finds the function.
#define SIM_API extern "C" __attribute__((visibility("default")))

SIM_API Result cuInit(unsigned flags) {
  if (flags != 0) return kErrInvalidValue;
  st().initialised = true;
  return kSuccess;
}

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
    // Card 0 is on bus 1 and card 1 on bus 2, the same numbering the simulated NVML shows, so
    // cards from the two libraries can be paired by bus.
    case kAttrPciBusId: *v = d + 1; break;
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
  // Its address serves as a handle that is not null; nothing is stored behind it.
  static int context_token;
  *ctx = reinterpret_cast<Context>(&context_token);
  st().have_context = true;
  return kSuccess;
}

// The place where launch errors come out. A launch failure is reported once and then forgotten,
// while an illegal address stays in force. Once hung is set nothing clears it, so this call never
// returns and the process has to be ended from outside.
SIM_API Result cuCtxSynchronize() {
  if (Result r = ready(); r != kSuccess) return r;
  while (st().hung) pause();  // the launch on the hanging SM never completes
  const Result r = st().pending;
  st().pending = kSuccess;
  if (r == kErrIllegalAddress) st().sticky = r;
  return r;
}

SIM_API Result cuModuleLoadDataEx(Module* mod, const void* image, unsigned n, JitOption* options, void** values) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!mod || !image) return kErrInvalidValue;
  char* log = nullptr;
  size_t log_size = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (options[i] == kJitErrorLogBuffer) log = static_cast<char*>(values[i]);
    // The size is passed in the pointer value itself and not behind it, so it is converted, not
    // dereferenced.
    if (options[i] == kJitErrorLogBufferSize) log_size = reinterpret_cast<uintptr_t>(values[i]);
  }
  // No length is passed, so the image has to be text that ends in a zero.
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
  // 11 is the length of ".target sm_". On an 8.6 card the limit is 86, so sm_75 loads and sm_90 is
  // refused as too new.
  const int sm = std::atoi(text.c_str() + target + 11);
  if (sm > st().cfg.cc_major * 10 + st().cfg.cc_minor) {
    write_log(log, log_size, "ptxas fatal   : target sm_" + std::to_string(sm) + " is newer than this device");
    return kErrNoBinaryForGpu;
  }
  auto rec = std::make_unique<ModuleRec>();
  for (size_t at = text.find(".entry "); at != std::string::npos; at = text.find(".entry ", at + 1)) {
    // 7 is the length of ".entry ". The name runs up to a parenthesis, space or newline, so
    // ".entry kg_alu(" gives kg_alu.
    const size_t begin = at + 7;
    const size_t end = text.find_first_of("( \n", begin);
    rec->entries.push_back(text.substr(begin, end - begin));
  }
  *mod = reinterpret_cast<Module>(rec.get());
  // The handle taken above stays valid, because moving the pointer does not move the record.
  // Modules are never unloaded.
  st().modules.push_back(std::move(rec));
  return kSuccess;
}

SIM_API Result cuModuleGetFunction(Function* fn, Module mod, const char* name) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!fn || !name) return kErrInvalidValue;
  for (auto& m : st().modules) {
    if (reinterpret_cast<Module>(m.get()) != mod) continue;
    if (std::find(m->entries.begin(), m->entries.end(), name) == m->entries.end()) return kErrNotFound;
    // The handle is the address of this string, made on the first request, so asking again for the
    // same name gives the same handle.
    auto& holder = m->functions[name];
    if (!holder) holder = std::make_unique<std::string>(name);
    *fn = reinterpret_cast<Function>(holder.get());
    return kSuccess;
  }
  return kErrInvalidHandle;
}

SIM_API Result cuLaunchKernel(Function fn, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                              unsigned bz, unsigned shared, Stream, void** params, void** extra) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!fn || !known_function(fn)) return kErrInvalidHandle;
  // Only one-dimensional launches are taken, with at most 1024 threads per block and no dynamic
  // shared memory.
  if (gx == 0 || gy != 1 || gz != 1 || bx == 0 || bx > 1024 || by != 1 || bz != 1 || shared != 0 || extra || !params)
    return kErrInvalidValue;
  const std::string name = function_name(fn);
  // Counted only after the arguments are accepted, so refused calls do not shift the launch that
  // fail_nth picks.
  const int nth = ++st().launches_of[name];
  const Settings& c = st().cfg;
  const bool chosen = c.fail_kernel == name && c.fail_nth == nth;
  if (chosen && c.fail_what == "launch") return kErrLaunchFailed;
  const Result r = run_kernel(name, gx, bx, params);
  // Bad arguments and unknown kernels are reported at once. Other errors wait for the next
  // synchronize, and the test on pending keeps the first of them when several launches come before
  // it.
  if (r == kErrInvalidValue || r == kErrNotSupported) return r;
  if (st().pending == kSuccess) st().pending = chosen && c.fail_what == "sync" ? kErrLaunchFailed : r;
  return kSuccess;
}

SIM_API Result cuMemAlloc_v2(DevPtr* ptr, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!ptr || bytes == 0) return kErrInvalidValue;
  // The limit is the simulated card's memory, whatever the host has free.
  if (fails("alloc") || st().allocated + bytes > st().cfg.vram) return kErrOutOfMemory;
  void* p = std::calloc(1, bytes);
  if (!p) return kErrOutOfMemory;
  *ptr = reinterpret_cast<uintptr_t>(p);
  st().allocations[*ptr] = bytes;
  st().allocated += bytes;
  return kSuccess;
}

SIM_API Result cuMemFree_v2(DevPtr ptr) {
  if (Result r = ready(); r != kSuccess) return r;
  // Only the exact start of a block can be freed; an address within it is refused.
  auto it = st().allocations.find(ptr);
  if (it == st().allocations.end()) return kErrInvalidValue;
  st().allocated -= it->second;
  std::free(dev<void>(ptr));
  st().allocations.erase(it);
  return kSuccess;
}

SIM_API Result cuMemcpyHtoD_v2(DevPtr dst, const void* src, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!src || !inside(dst, bytes)) return kErrInvalidValue;
  std::memcpy(dev<void>(dst), src, bytes);
  return kSuccess;
}

SIM_API Result cuMemcpyDtoH_v2(void* dst, DevPtr src, size_t bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!dst || !inside(src, bytes)) return kErrInvalidValue;
  std::memcpy(dst, dev<void>(src), bytes);
  return kSuccess;
}

SIM_API Result cuMemsetD32_v2(DevPtr dst, unsigned value, size_t count) {
  if (Result r = ready(); r != kSuccess) return r;
  // count is in 32-bit words, so the range check needs it in bytes.
  if (!inside(dst, count * 4)) return kErrInvalidValue;
  std::fill_n(dev<uint32_t>(dst), count, value);
  return kSuccess;
}

// Taking the smaller of the two sizes keeps the unsigned subtraction from dropping below zero.
SIM_API Result cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!free_bytes || !total_bytes) return kErrInvalidValue;
  *total_bytes = st().cfg.vram;
  *free_bytes = st().cfg.vram - std::min(st().cfg.vram, st().allocated);
  return kSuccess;
}

// Host memory is not counted against the card's memory and, unlike cuMemAlloc_v2, is not cleared.
SIM_API Result cuMemHostAlloc(void** p, size_t bytes, unsigned flags) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!p || bytes == 0 || flags != 0) return kErrInvalidValue;
  *p = std::malloc(bytes);
  return *p ? kSuccess : kErrOutOfMemory;
}

SIM_API Result cuMemFreeHost(void* p) {
  if (Result r = ready(); r != kSuccess) return r;
  std::free(p);
  return kSuccess;
}

SIM_API Result cuGetErrorString(Result code, const char** text) {
  if (!text) return kErrInvalidValue;
  *text = error_text(code);
  return *text ? kSuccess : kErrInvalidValue;
}

SIM_API Result cuOccupancyMaxActiveBlocksPerMultiprocessor(int* blocks, Function fn, int block, size_t dynamic) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!blocks || block <= 0 || !fn || !known_function(fn)) return kErrInvalidValue;
  *blocks = dynamic == 0 ? occupancy_for(function_name(fn), block) : 1;
  return kSuccess;
}

namespace {

// Takes one layout only: a pitched 2D buffer of four floats per texel, so 16 bytes each, and
// wrapping in each direction. A row of 256 texels needs a pitch of at least 4096 bytes.
Result tex_object_create(TexObject* tex, const ResourceDesc* res, const TextureDesc* desc, const ResourceViewDesc* view) {
  if (Result r = ready(); r != kSuccess) return r;
  if (!tex || !res || !desc || view) return kErrInvalidValue;
  if (res->res_type != kResourceTypePitch2D || res->flags != 0) return kErrInvalidValue;
  const auto& p = res->res.pitch2d;
  if (p.format != kFormatFloat || p.num_channels != 4 || p.width == 0 || p.height == 0 || p.pitch_in_bytes < p.width * 16)
    return kErrInvalidValue;
  if (!inside(p.dev_ptr, p.pitch_in_bytes * p.height)) return kErrInvalidValue;
  for (int32_t mode : desc->address_mode)
    if (mode != kAddressWrap) return kErrNotSupported;
  TexRec rec;
  // Keeps the address and not a copy, so later writes show in the texture and the buffer must stay
  // allocated while it is in use.
  rec.view.base = dev<const float>(p.dev_ptr);
  rec.view.width = p.width;
  rec.view.height = p.height;
  rec.view.pitch_bytes = p.pitch_in_bytes;
  rec.view.linear = desc->filter_mode == kFilterLinear;
  rec.view.normalized = (desc->flags & kTexNormalizedCoords) != 0;
  st().textures.push_back(rec);
  *tex = st().textures.size();
  return kSuccess;
}

}  // namespace

using TexCreateFn = Result (*)(TexObject*, const ResourceDesc*, const TextureDesc*, const ResourceViewDesc*);

// An old driver has no texture objects: the symbol then resolves to null, as if it were absent.
extern "C" __attribute__((visibility("hidden"))) TexCreateFn kovra_sim_resolve_tex() {
  // Reads the environment directly, because the dynamic loader runs this while it resolves the
  // symbol, outside the normal driver calls. Unset, empty and "0" keep textures available.
  const char* off = std::getenv("KOVRA_SIM_NO_TEXTURE");
  return off && *off && std::strcmp(off, "0") != 0 ? nullptr : tex_object_create;
}

// With ifunc the symbol's address is whatever the resolver returns, so a caller that looks it up
// gets tex_object_create or null.
SIM_API Result cuTexObjectCreate(TexObject*, const ResourceDesc*, const TextureDesc*, const ResourceViewDesc*)
    __attribute__((ifunc("kovra_sim_resolve_tex")));
