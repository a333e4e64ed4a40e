// The kernel sources compiled for the host: the same files the PTX texts are made from, with the
// host form of the hardware layer.
#include <cstring>
#include <utility>

#include "test/sim_driver/cuda/exec.h"
#include "tester/kernels/kovra_kernels.cu"

namespace sim {
namespace {

template <typename T>
T read_param(void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // exactly the kernel's size: a narrower argument is a stray read
  return v;
}

template <auto Fn>
struct Entry;

template <typename... A, void (*Fn)(A...)>
struct Entry<Fn> {
  template <size_t... I>
  static void call(void* const* p, std::index_sequence<I...>) {
    Fn(read_param<A>(p[I])...);
  }
  static void invoke(void* const* p) { call(p, std::index_sequence_for<A...>{}); }
  static std::vector<uint32_t> sizes() { return {static_cast<uint32_t>(sizeof(A))...}; }
};

#define SIM_KERNEL(fn) HostKernel{#fn, Entry<&fn>::sizes(), &Entry<&fn>::invoke}

}  // namespace

const std::vector<HostKernel>& host_kernels() {
  static const std::vector<HostKernel> table = {
      SIM_KERNEL(kg_smscan),    SIM_KERNEL(kg_fault),     SIM_KERNEL(kg_alu),        SIM_KERNEL(kg_smem),
      SIM_KERNEL(kg_tex),       SIM_KERNEL(kg_fill),      SIM_KERNEL(kg_mem_write),  SIM_KERNEL(kg_mem_check),
      SIM_KERNEL(kg_perf_fp32), SIM_KERNEL(kg_perf_fp64), SIM_KERNEL(kg_perf_int32), SIM_KERNEL(kg_perf_tensor),
      SIM_KERNEL(kg_perf_copy), SIM_KERNEL(kg_sgemm),      SIM_KERNEL(kg_tensor),
      SIM_KERNEL(kg_gemm),      SIM_KERNEL(kg_gemm_async),
  };
  return table;
}

const HostKernel* find_host_kernel(const std::string& name) {
  for (const HostKernel& k : host_kernels())
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace sim
