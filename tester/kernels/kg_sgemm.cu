// "kg_sgemm": a 128 x 128 single-precision product block on the ordinary cores, eight K elements a
// step through double-buffered shared tiles; every thread owns an 8 x 8 block of accumulators.
#include "kg_matrix.cuh"

namespace {

constexpr u32 kSgemmK = 8;
constexpr u32 kSgemmTile = kSgemmK * 128;  // floats in one A or B tile

struct SgemmBody {
  float* a_tiles;  // 2 tiles of A transposed: [k][row]
  float* b_tiles;  // 2 tiles of B: [k][column]
  const float* operands;
  u64 n;

  // Thread tid's share of step k's tiles: four A elements of one row, four B elements of one k.
  __device__ void fetch(u64 a_off, u64 b_off, u32 k, u32 tid, f32x4& a, f32x4& b) const {
    const u64 col = (static_cast<u64>(k) * kSgemmK) % kMatrixRow;
    a = *reinterpret_cast<const f32x4*>(operands + a_off + (tid >> 1) * kMatrixRow + col + (tid & 1) * 4);
    const u64 row = (static_cast<u64>(k) * kSgemmK + (tid >> 5)) % kMatrixRow;
    b = *reinterpret_cast<const f32x4*>(operands + b_off + row * kMatrixRow + (tid & 31) * 4);
  }
  __device__ void put(u32 buf, u32 tid, const f32x4& a, const f32x4& b) const {
    float* at = a_tiles + buf * kSgemmTile;
#pragma unroll
    for (u32 i = 0; i < 4; ++i) at[((tid & 1) * 4 + i) * 128 + (tid >> 1)] = a[i];
    *reinterpret_cast<f32x4*>(b_tiles + buf * kSgemmTile + (tid >> 5) * 128 + (tid & 31) * 4) = b;
  }

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    const u64 a_off = matrix_window(seed, g, 0, n, 4);
    const u64 b_off = matrix_window(seed, g, 1, n, 4);
    const u32 ty = tid >> 4, tx = tid & 15;
    float acc[8][8];
#pragma unroll
    for (u32 r = 0; r < 8; ++r)
#pragma unroll
      for (u32 q = 0; q < 8; ++q) acc[r][q] = 0.0f;
    f32x4 na, nb;
    if (iters > 0) {
      fetch(a_off, b_off, 0, tid, na, nb);
      put(0, tid, na, nb);
      barrier();
    }
    for (u32 k = 0; k < iters; ++k) {
      const bool more = k + 1 < iters;
      if (more) fetch(a_off, b_off, k + 1, tid, na, nb);  // in flight while this step computes
      const float* at = a_tiles + (k & 1) * kSgemmTile;
      const float* bt = b_tiles + (k & 1) * kSgemmTile;
#pragma unroll
      for (u32 kk = 0; kk < kSgemmK; ++kk) {
        const f32x4 a0 = *reinterpret_cast<const f32x4*>(at + kk * 128 + 4 * ty);
        const f32x4 a1 = *reinterpret_cast<const f32x4*>(at + kk * 128 + 64 + 4 * ty);
        const f32x4 b0 = *reinterpret_cast<const f32x4*>(bt + kk * 128 + 4 * tx);
        const f32x4 b1 = *reinterpret_cast<const f32x4*>(bt + kk * 128 + 64 + 4 * tx);
        const float a[8] = {a0[0], a0[1], a0[2], a0[3], a1[0], a1[1], a1[2], a1[3]};
        const float b[8] = {b0[0], b0[1], b0[2], b0[3], b1[0], b1[1], b1[2], b1[3]};
#pragma unroll
        for (u32 r = 0; r < 8; ++r)
#pragma unroll
          for (u32 q = 0; q < 8; ++q) acc[r][q] = __builtin_fmaf(a[r], b[q], acc[r][q]);
      }
      // The other buffer was last read in the previous step, which ended at a barrier.
      if (more) put((k + 1) & 1, tid, na, nb);
      barrier();
    }
    u64 v = 0;
#pragma unroll
    for (u32 r = 0; r < 8; ++r)
#pragma unroll
      for (u32 q = 0; q < 8; ++q) v += splitmix64((static_cast<u64>(8 * r + q) << 40) | fbits(acc[r][q]));
    return v;
  }
};

}  // namespace

extern "C" __global__ KG_LAUNCH_BOUNDS(256) void kg_sgemm(Ctl* ctl, u64* results, u32* sm_of, const float* operands, u64 n) {
  KG_SHARED_ALIGNED(float, a_tiles, 2 * kSgemmTile, 16);
  KG_SHARED_ALIGNED(float, b_tiles, 2 * kSgemmTile, 16);
  work_items(ctl, results, sm_of, SgemmBody{a_tiles, b_tiles, operands, n});
}
