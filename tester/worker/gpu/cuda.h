// The CUDA driver bound at run time: the operation table, the worker's context, modules and kernels.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tester/worker/gpu/cuda_abi.h"

class Cuda {
 public:
  // Operation table; every entry is null until bound.
  cu::FnDriverVersion driver_version = nullptr;
  cu::FnDeviceCount device_count = nullptr;
  cu::FnDeviceGet device_get = nullptr;
  cu::FnDeviceName device_name = nullptr;
  cu::FnDeviceAttribute device_attribute = nullptr;
  cu::FnDeviceTotalMem device_total_mem = nullptr;
  cu::FnCtxCreate ctx_create = nullptr;
  cu::FnSynchronize synchronize = nullptr;
  cu::FnModuleLoad module_load = nullptr;
  cu::FnGetFunction get_function = nullptr;
  cu::FnLaunch launch = nullptr;
  cu::FnMemAlloc mem_alloc = nullptr;
  cu::FnMemFree mem_free = nullptr;
  cu::FnCopyToDevice copy_to_device = nullptr;
  cu::FnCopyToHost copy_to_host = nullptr;
  cu::FnFillWords fill_words = nullptr;
  cu::FnMemInfo mem_info = nullptr;
  cu::FnHostAlloc host_alloc = nullptr;
  cu::FnHostFree host_free = nullptr;
  cu::FnErrorText error_text = nullptr;       // optional
  cu::FnOccupancy occupancy = nullptr;
  cu::FnTextureCreate texture_create = nullptr;  // optional: older drivers lack texture objects

  cu::Context context = nullptr;
  cu::Module module_sm52 = nullptr;
  cu::Module module_sm70 = nullptr;
  cu::Module module_sm80 = nullptr;
  std::map<std::string, cu::Function> kernels;
  uint32_t sm_count = 0;
  int32_t cc_major = 0;
  int32_t cc_minor = 0;
  std::vector<uint32_t> sm_ids;
  std::string last_error;
  // Parameter sizes in bytes of each kernel taken, from the PTX text it came from.
  std::map<std::string, std::vector<uint32_t>> kernel_params;

  // Binds the driver named by KOVRA_CUDA_LIB, else libcuda.so.1, and initialises it.
  bool load(std::string& error);
  std::string errstr(int32_t code) const;
  // False (with last_error = what + ": " + driver text) when code is not success.
  bool check(int32_t code, const std::string& what);
  // Launches name with a 1-D grid and block on the default stream; does not wait. Each argument
  // must have the size the kernel's parameter has: a narrower one would be read past its end.
  template <typename... A>
  bool launch_kernel(const std::string& name, uint32_t grid, uint32_t block, const A&... args) {
    void* params[] = {const_cast<void*>(static_cast<const void*>(&args))..., nullptr};
    const uint32_t sizes[] = {static_cast<uint32_t>(sizeof(A))..., 0u};
    return launch_packed(name, grid, block, params, sizes, sizeof...(A));
  }
  bool launch_packed(const std::string& name, uint32_t grid, uint32_t block, void** params, const uint32_t* sizes,
                     size_t count);
  // Resident blocks of 256 threads per multiprocessor, at least 1.
  int occupancy_of(const std::string& name);
  bool has_kernel(const std::string& name) const;
};

// Text of the driver-missing failure.
extern const char* const kNoDriverText;
