/*
 * Binds the CUDA driver at run time with dlopen and dlsym, so the worker can start on a machine
 * that has no driver and report that as an ordinary failure. load must succeed before anything
 * goes through the operation table, since it fills the table and then initialises the driver.
 * Driver calls passed through check leave a readable message in last_error, which callers read
 * after a false return. Launches end in launch_packed, which compares argument sizes with
 * kernel_params before the driver sees the raw pointers.
 */
#include "tester/worker/gpu/cuda.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>

const char* const kNoDriverText = "NVIDIA driver (CUDA) not found";

namespace {

// Fn is deduced from the table slot, so the cast follows the slot's declared signature; dlsym
// returns an untyped address, and nothing checks that the signature matches the symbol. A missing
// symbol leaves the slot null.
template <typename Fn>
bool bind(void* lib, const char* symbol, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(lib, symbol));
  return slot != nullptr;
}

// Why a driver that loaded did not start; its own text when it has one.
std::string start_failure(const Cuda& c, cu::Result code) {
  const char* text = nullptr;
  // error_text is an optional entry, so it is tested before the call, and the text pointer is
  // tested after it because success alone does not prove that a string was set.
  if (c.error_text && c.error_text(code, &text) == cu::kSuccess && text)
    return std::string(text) + " (" + std::to_string(code) + ")";
  // Fallback wording for a driver that has no text for the code. For example, code 100 becomes "no
  // CUDA-capable device is detected (100)", while a code outside the table keeps only its number.
  static const std::pair<int32_t, const char*> known[] = {
      {cu::kErrOutOfMemory, "out of memory"},
      {cu::kErrNotInitialized, "initialization error"},
      {34, "CUDA driver is a stub library"},
      {46, "CUDA-capable device is busy or unavailable"},
      {cu::kErrNoDevice, "no CUDA-capable device is detected"},
      {304, "OS call failed or operation not supported on this OS"},
      {802, "system not yet initialized"},
      {cu::kErrSystemDriverMismatch, "system has unsupported display driver / cuda driver combination"},
      {804, "forward compatibility was attempted on non supported HW"},
      {999, "unknown error"}};
  for (const auto& [c2, t] : known)
    if (c2 == code) return std::string(t) + " (" + std::to_string(code) + ")";
  return "CUDA error " + std::to_string(code);
}

}  // namespace

bool Cuda::load(std::string& error) {
  const char* env = std::getenv("KOVRA_CUDA_LIB");
  // An empty KOVRA_CUDA_LIB counts as unset, so the default library name is used.
  const char* path = env && *env ? env : "libcuda.so.1";
  // The handle stays open for the life of the worker: the context and modules live in it.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    error = kNoDriverText;
    return false;
  }
  cu::FnInit init = nullptr;
  // The versioned names are the ones the driver exports for the 64-bit size and pointer forms.
  bool ok = bind(lib, "cuInit", init);
  // `&=` does not short-circuit, so every lookup runs even after one has failed, and a single miss
  // is enough to make ok false.
  ok &= bind(lib, "cuDriverGetVersion", driver_version);
  ok &= bind(lib, "cuDeviceGetCount", device_count);
  ok &= bind(lib, "cuDeviceGet", device_get);
  ok &= bind(lib, "cuDeviceGetName", device_name);
  ok &= bind(lib, "cuDeviceGetAttribute", device_attribute);
  ok &= bind(lib, "cuDeviceTotalMem_v2", device_total_mem);
  ok &= bind(lib, "cuCtxCreate_v2", ctx_create);
  ok &= bind(lib, "cuCtxSynchronize", synchronize);
  ok &= bind(lib, "cuModuleLoadDataEx", module_load);
  ok &= bind(lib, "cuModuleGetFunction", get_function);
  ok &= bind(lib, "cuLaunchKernel", launch);
  ok &= bind(lib, "cuMemAlloc_v2", mem_alloc);
  ok &= bind(lib, "cuMemFree_v2", mem_free);
  ok &= bind(lib, "cuMemcpyHtoD_v2", copy_to_device);
  ok &= bind(lib, "cuMemcpyDtoH_v2", copy_to_host);
  ok &= bind(lib, "cuMemsetD32_v2", fill_words);
  ok &= bind(lib, "cuMemGetInfo_v2", mem_info);
  ok &= bind(lib, "cuMemHostAlloc", host_alloc);
  ok &= bind(lib, "cuMemFreeHost", host_free);
  ok &= bind(lib, "cuOccupancyMaxActiveBlocksPerMultiprocessor", occupancy);
  // These two results are left out of ok: a driver without them still loads, and users of
  // error_text and texture_create must test for null.
  bind(lib, "cuGetErrorString", error_text);
  bind(lib, "cuTexObjectCreate", texture_create);
  // A library that lacks a required entry is reported just like a missing driver. This has to come
  // before init is called, because init itself may be null here.
  if (!ok) {
    error = kNoDriverText;
    return false;
  }
  // The driver is there but refuses to start: say why, the remedy differs (no card, a library
  // that does not match the loaded kernel module, ...).
  const cu::Result rc = init(0);
  if (rc != cu::kSuccess) {
    error = "NVIDIA driver (CUDA) could not start: " + start_failure(*this, rc);
    return false;
  }
  return true;
}

std::string Cuda::errstr(int32_t code) const {
  const char* text = nullptr;
  if (error_text && error_text(code, &text) == cu::kSuccess && text)
    return std::string(text) + " (" + std::to_string(code) + ")";
  return "CUDA error " + std::to_string(code);
}

// Returns true without touching last_error, so an older message survives later successes; read it
// only after a false return.
bool Cuda::check(int32_t code, const std::string& what) {
  if (code == cu::kSuccess) return true;
  last_error = what + ": " + errstr(code);
  return false;
}

bool Cuda::launch_packed(const std::string& name, uint32_t grid, uint32_t block, void** params, const uint32_t* sizes,
                         size_t count) {
  auto list = kernel_params.find(name);
  // A kernel with no recorded sizes is launched without this check.
  if (list != kernel_params.end()) {
    const std::vector<uint32_t>& want = list->second;
    // The count is compared first so that the loop below can index both lists by the same i.
    if (want.size() != count) {
      last_error = name + ": " + std::to_string(count) + " arguments for " + std::to_string(want.size()) + " parameters";
      return false;
    }
    // Sizes must match exactly, in order. Passing a 4-byte count where the kernel declares 8 bytes
    // is refused here, because the driver gets only addresses and would read 4 bytes beyond the
    // variable.
    for (size_t i = 0; i < count; ++i)
      if (want[i] != sizes[i]) {
        last_error = name + ": argument " + std::to_string(i + 1) + " has " + std::to_string(sizes[i]) +
                     " bytes, the parameter " + std::to_string(want[i]);
        return false;
      }
  }
  cu::Function fn = kernels[name];  // an unknown name stays null and fails inside the driver
  return check(launch(fn, grid, 1, 1, block, 1, 1, 0, nullptr, params, nullptr), name);
}

int Cuda::occupancy_of(const std::string& name) {
  int blocks = 0;
  // 256 is the block size the figure is asked for, and it holds only for launches with that block.
  // A failed query or a zero answer becomes 1, so callers can multiply by the result.
  if (occupancy(&blocks, kernels[name], 256, 0) == cu::kSuccess && blocks > 0) return blocks;
  return 1;
}

bool Cuda::has_kernel(const std::string& name) const {
  auto it = kernels.find(name);
  // Finding the name is not enough: the operator[] lookups in launch_packed and occupancy_of
  // insert a null entry for an unknown name.
  return it != kernels.end() && it->second != nullptr;
}
