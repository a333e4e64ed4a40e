// Shared definitions of the GPU kernels. Every hardware operation goes through a small layer with
// two forms: the device form compiled by clang for the NVPTX targets, and the host form with which
// the simulated driver runs the same sources on the CPU.
#pragma once

// splitmix64 and lowbias32: constexpr, so clang compiles them for the device as well.
#include "common/mix.h"

typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;

// 16-byte vectors: one load or store instruction each.
typedef u32 u32x4 __attribute__((vector_size(16)));
typedef float f32x4 __attribute__((vector_size(16)));

struct Texel {
  float x, y, z, w;
};

#if defined(__CUDA_ARCH__)
#include "kg_device.cuh"
#else
#include "kg_host.h"
#endif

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

// Grid-stride loop over word indexes below n. On the host every thread of a block takes a few
// steps in turn, so neighbouring threads touch neighbouring words as a warp does on the card.
#define KG_GRID_STRIDE(i, n)                                                                          \
  for (u64 i = static_cast<u64>(block_index()) * block_size() + thread_index(), i##_step =            \
               static_cast<u64>(grid_size()) * block_size();                                          \
       i < (n); i += i##_step, loop_point())

static __device__ inline u32 fbits(float f) { return __builtin_bit_cast(u32, f); }
static __device__ inline u64 dbits(double d) { return __builtin_bit_cast(u64, d); }
static __device__ inline float fract(float y) { return y - __builtin_floorf(y); }

// Work-item loop of the consistency kernels: blocks take items from the shared counter until
// none are left; each item's per-thread values are mixed with the thread index, summed over the
// block and stored with the number of the SM that computed them. Body: u64 (u32 g, u32 seed, u32 iters, u32 tid).
template <typename Body>
static __device__ inline void work_items(Ctl* ctl, u64* results, u32* sm_of, Body body) {
  // Eight warp sums; word 0 also carries the slot between the two barriers that publish it.
  KG_SHARED(u64, shared_sums, 8);
  const u32 sm = sm_id();
  const u32 tid = thread_index();
  const u32 warps = (block_size() + 31) / 32;
  if (static_cast<int>(ctl->sm) >= 0 && ctl->sm != sm) return;
  volatile u32* slot_word = reinterpret_cast<volatile u32*>(shared_sums);
  for (;;) {
    barrier();
    if (tid == 0) *slot_word = atomic_add(&ctl->counter, 1);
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
