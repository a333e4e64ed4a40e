// Shared definitions of the GPU kernels. Compiled by clang for the NVPTX targets without any CUDA
// header, so the few language keywords and hardware registers we need are spelled out here.
#pragma once

// splitmix64 and lowbias32: constexpr, so clang compiles them for the device as well.
#include "common/mix.h"

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __shared__ __attribute__((shared))

typedef unsigned int u32;
typedef unsigned long long u64;

// The control record every consistency launch reads; the host writes it before each launch.
struct Ctl {
  u32 counter;
  u32 items;
  u32 groups;
  u32 sm;
  u32 seed;
  u32 iters;
  u32 reserved[2];
};

static __device__ inline u32 thread_index() { return __nvvm_read_ptx_sreg_tid_x(); }
static __device__ inline u32 block_index() { return __nvvm_read_ptx_sreg_ctaid_x(); }
static __device__ inline u32 block_size() { return __nvvm_read_ptx_sreg_ntid_x(); }
static __device__ inline u32 grid_size() { return __nvvm_read_ptx_sreg_nctaid_x(); }
static __device__ inline void barrier() { __syncthreads(); }

static __device__ inline u32 sm_id() {
  u32 sm;
  asm volatile("mov.u32 %0, %%smid;" : "=r"(sm));
  return sm;
}

static __device__ inline u64 clock64() { return __nvvm_read_ptx_sreg_clock64(); }

static __device__ inline u32 shfl_xor(u32 v, u32 lane_mask) {
  return static_cast<u32>(__nvvm_shfl_sync_bfly_i32(0xFFFFFFFFu, static_cast<int>(v), lane_mask, 0x1F));
}

static __device__ inline u32 fbits(float f) { return __builtin_bit_cast(u32, f); }
static __device__ inline u64 dbits(double d) { return __builtin_bit_cast(u64, d); }
static __device__ inline float fract(float y) { return y - __builtin_floorf(y); }

// The card's approximate special functions: every SM of one card computes them identically.
static __device__ inline float fast_sin(float x) { return __nvvm_sin_approx_f(x); }
static __device__ inline float fast_cos(float x) { return __nvvm_cos_approx_f(x); }
static __device__ inline float fast_exp2(float x) { return __nvvm_ex2_approx_f(x); }
static __device__ inline float fast_rsqrt(float x) { return __nvvm_rsqrt_approx_f(x); }

// Work-item loop of the consistency kernels: blocks take items from the shared counter until
// none are left; each item's per-thread values are mixed with the thread index, summed over the
// block and stored with the number of the SM that computed them. Body: u64 (u32 g, u32 seed, u32 iters, u32 tid).
template <typename Body>
static __device__ inline void work_items(Ctl* ctl, u64* results, u32* sm_of, Body body) {
  // Eight warp sums; word 0 also carries the slot between the two barriers that publish it.
  __shared__ u64 shared_sums[8];
  const u32 sm = sm_id();
  const u32 tid = thread_index();
  const u32 warps = (block_size() + 31) / 32;
  if (static_cast<int>(ctl->sm) >= 0 && ctl->sm != sm) return;
  volatile u32* slot_word = reinterpret_cast<volatile u32*>(shared_sums);
  for (;;) {
    barrier();
    if (tid == 0) *slot_word = static_cast<u32>(__nvvm_atom_add_gen_i(reinterpret_cast<int*>(&ctl->counter), 1));
    barrier();
    const u32 slot = *slot_word;
    barrier();  // everyone holds the slot before the warp sums overwrite it
    if (slot >= ctl->items) return;
    const u32 g = slot % ctl->groups;
    const u64 v = body(g, ctl->seed, ctl->iters, tid);
    u64 t = splitmix64(v ^ (static_cast<u64>(tid + 1) * 16777619ull));
    for (u32 d = 16; d >= 1; d >>= 1) {
      const u32 lo = shfl_xor(static_cast<u32>(t), d);
      const u32 hi = shfl_xor(static_cast<u32>(t >> 32), d);
      t += (static_cast<u64>(hi) << 32) | lo;
    }
    if ((tid & 31) == 0) shared_sums[tid >> 5] = t;
    barrier();
    if (tid == 0) {
      u64 sum = 0;
      for (u32 w = 0; w < warps; ++w) sum += shared_sums[w];
      results[slot] = sum;
      sm_of[slot] = sm;
    }
  }
}
