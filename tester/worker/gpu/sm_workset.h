// Device buffers of one consistency kernel and the launch that fills them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tester/worker/gpu/cuda_abi.h"

class Cuda;

struct WorkSet {
  cu::TexObject tex = 0;
  cu::DevPtr ctl = 0;
  cu::DevPtr results = 0;
  cu::DevPtr sm_of = 0;
  cu::DevPtr operands = 0;
  uint64_t operand_count = 0;
  uint32_t capacity = 0;
};

struct LaunchOut {
  std::vector<uint64_t> results;
  std::vector<uint32_t> sm_of;
  double ms = 0;
};

// Allocates and fills what `kernel` reads; false with cuda.last_error set.
bool prepare(Cuda& cuda, const std::string& kernel, WorkSet& ws);
// Writes the control record, launches on all SMs (sm -1) or one, waits and copies the items back.
bool run_launch(Cuda& cuda, const WorkSet& ws, const std::string& kernel, uint32_t groups, uint32_t replicas,
                int32_t sm, uint32_t seed, uint32_t iters, LaunchOut& out);

// Operand words of the shared-memory and tensor kernels, made on the host.
std::vector<uint32_t> host_operands(const std::string& kernel, size_t words);
// Size of the matrix operand buffer for `free_bytes` of free memory, before any allocation retry.
uint64_t gemm_buffer_bytes(uint64_t free_bytes);
