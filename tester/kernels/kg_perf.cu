// Throughput kernels: long chains of independent operations with no memory traffic inside the
// loop, and a vector copy for the memory bandwidth. The sink is written only when a result equals
// a sentinel, which never happens but keeps the arithmetic alive.
#include "kg_common.cuh"

extern "C" __global__ void kg_perf_fp32(u32* sink, u32 iters) {
  const float t = static_cast<float>(thread_index()) * 1e-6f;
  float x[8] = {t, t + 0.1f, t + 0.2f, t + 0.3f, t + 0.4f, t + 0.5f, t + 0.6f, t + 0.7f};
  for (u32 i = 0; i < iters; ++i) {
#pragma unroll
    for (int r = 0; r < 16; ++r) {
#pragma unroll
      for (int k = 0; k < 8; ++k) x[k] = __builtin_fmaf(x[k], 0.999999f, 1e-7f);
    }
  }
  float s = 0.0f;
  for (int k = 0; k < 8; ++k) s += x[k];
  if (s == 12345.678f) sink[0] = fbits(12345.678f);
}

extern "C" __global__ void kg_perf_fp64(u64* sink, u32 iters) {
  const double t = static_cast<double>(thread_index()) * 1e-6;
  double x[4] = {t, t + 0.1, t + 0.2, t + 0.3};
  for (u32 i = 0; i < iters; ++i) {
#pragma unroll
    for (int r = 0; r < 16; ++r) {
#pragma unroll
      for (int k = 0; k < 4; ++k) x[k] = __builtin_fma(x[k], 0.999999, 1e-7);
    }
  }
  const double s = x[0] + x[1] + x[2] + x[3];
  if (s == 12345.678) sink[0] = dbits(12345.678);
}

extern "C" __global__ void kg_perf_int32(u32* sink, u32 iters) {
  const u32 t = thread_index();
  u32 x[8] = {t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6, t + 7};
  for (u32 i = 0; i < iters; ++i) {
#pragma unroll
    for (int r = 0; r < 16; ++r) {
#pragma unroll
      for (int k = 0; k < 8; ++k) x[k] = (x[k] ^ 0x5BD1E995u) * 0x9E3779B1u;
    }
  }
  const u32 s = x[0] ^ x[1] ^ x[2] ^ x[3] ^ x[4] ^ x[5] ^ x[6] ^ x[7];
  if (s == 0x12345678u) sink[0] = 0x12345678u;
}

#if KG_HAVE_TENSOR
// Four independent 16 x 16 x 16 half products per warp and iteration on one shared tile.
extern "C" __global__ void kg_perf_tensor(u32* sink, u32 iters) {
  KG_SHARED_ALIGNED(u16, tile, 256, 32);  // fragment tiles are 32-byte aligned
  for (u32 i = thread_index(); i < 256; i += block_size()) tile[i] = half_of(static_cast<float>(i % 7) * 0.01f);
  barrier();
  FragA a;
  FragB b;
  frag_load_a_row(a, tile, 16);
  frag_load_b_col(b, tile, 16);
  FragC acc[4];
  for (int q = 0; q < 4; ++q) frag_fill(acc[q], 0.0f);
  for (u32 i = 0; i < iters; ++i) {
#pragma unroll
    for (int q = 0; q < 4; ++q) frag_mma(acc[q], a, b, acc[q]);
  }
  float s = 0.0f;
  for (int q = 0; q < 4; ++q)
    for (int e = 0; e < kFragCElements; ++e) s += acc[q].x[e];
  if (s == 12345.678f) sink[0] = fbits(12345.678f);
}
#endif

// 16-byte elements, each read and written as one vector.
extern "C" __global__ void kg_perf_copy(const u32x4* src, u32x4* dst, u64 count) {
  KG_GRID_STRIDE(i, count) dst[i] = src[i];
}
