// "kg_gemm" and "kg_gemm_async": a 128 x 128 half-precision product block on the tensor cores, 32 K
// elements a step through double-buffered shared tiles, then a GELU epilogue digested per element.
// The two differ only in how the tiles reach shared memory.
#include "kg_matrix.cuh"

#if KG_HAVE_TENSOR
namespace {

constexpr u32 kGemmK = 32;
// Rows padded past their 32 and 128 used halves, so a fragment's rows fall in different banks.
constexpr u32 kAStride = 40;
constexpr u32 kBStride = 136;
constexpr u32 kATile = 128 * kAStride;     // halves of one A buffer
constexpr u32 kBTile = kGemmK * kBStride;  // halves of one B buffer

// The 16-byte pieces of one step's tiles: A has 128 rows of four, B 32 rows of sixteen; thread tid
// moves pieces tid and tid + 256 of each.
struct GemmTiles {
  u16* a;  // 2 buffers of 128 x 32 used
  u16* b;  // 2 buffers of 32 x 128 used
  const u16* operands;
  u64 a_off, b_off;

  __device__ const u16* a_src(u32 k, u32 c) const {
    return operands + a_off + (c >> 2) * kMatrixRow + (static_cast<u64>(k) * kGemmK) % kMatrixRow + (c & 3) * 8;
  }
  __device__ const u16* b_src(u32 k, u32 c) const {
    const u64 row = (static_cast<u64>(k) * kGemmK + (c >> 4)) % kMatrixRow;
    return operands + b_off + row * kMatrixRow + (c & 15) * 8;
  }
  __device__ u16* a_dst(u32 buf, u32 c) const { return a + buf * kATile + (c >> 2) * kAStride + (c & 3) * 8; }
  __device__ u16* b_dst(u32 buf, u32 c) const { return b + buf * kBTile + (c >> 4) * kBStride + (c & 15) * 8; }
};

// Warp w's share of one step: rows 64 (w / 4) + 16 i and columns 32 (w % 4) + 16 j, two sub-steps
// of 16, sixteen products.
__device__ inline void gemm_step(const u16* at, const u16* bt, u32 w, FragC (&acc)[8]) {
#pragma unroll
  for (u32 s = 0; s < 2; ++s) {
    FragBRow b[2];
#pragma unroll
    for (u32 j = 0; j < 2; ++j) frag_load_b_row(b[j], bt + 16 * s * kBStride + 32 * (w & 3) + 16 * j, kBStride);
#pragma unroll
    for (u32 i = 0; i < 4; ++i) {
      FragA a;
      frag_load_a_row(a, at + (64 * (w >> 2) + 16 * i) * kAStride + 16 * s, kAStride);
#pragma unroll
      for (u32 j = 0; j < 2; ++j) frag_mma(acc[2 * i + j], a, b[j], acc[2 * i + j]);
    }
  }
}

// Each element is tagged with the warp, its fragment, its place in the fragment and the lane. Inlined
// so the accumulators never leave registers.
__device__ __attribute__((always_inline)) inline u64 gemm_digest(const FragC (&acc)[8], u32 w, u32 lane) {
  u64 v = 0;
#pragma unroll
  for (u32 f = 0; f < 8; ++f)
#pragma unroll
    for (u32 e = 0; e < kFragCElements; ++e) {
      const u64 tag = (w << 12) | ((2 * f + e) << 5) | lane;
      v += splitmix64((tag << 32) | fbits(gelu_epilogue(acc[f].x[e])));
    }
  return v;
}

// One group's block: windows, accumulators, the steps as `Steps` stages the tiles, the digest.
template <typename Steps>
struct GemmBody {
  u16* a_tiles;
  u16* b_tiles;
  const u16* operands;
  u64 n;

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    const GemmTiles t{a_tiles, b_tiles, operands, matrix_window(seed, g, 0, n, 8), matrix_window(seed, g, 1, n, 8)};
    FragC acc[8];
#pragma unroll
    for (u32 f = 0; f < 8; ++f) frag_fill(acc[f], 0.0f);
    Steps::run(t, iters, tid, acc);
    return gemm_digest(acc, tid >> 5, tid & 31);
  }
};

// The next step's pieces wait in registers while the current step computes.
struct StagedInRegisters {
  static __device__ void run(const GemmTiles& t, u32 iters, u32 tid, FragC (&acc)[8]) {
    u32x4 ra[2], rb[2];
    auto fetch = [&](u32 k) {
#pragma unroll
      for (u32 h = 0; h < 2; ++h) {
        ra[h] = *reinterpret_cast<const u32x4*>(t.a_src(k, tid + 256 * h));
        rb[h] = *reinterpret_cast<const u32x4*>(t.b_src(k, tid + 256 * h));
      }
    };
    auto put = [&](u32 buf) {
#pragma unroll
      for (u32 h = 0; h < 2; ++h) {
        *reinterpret_cast<u32x4*>(t.a_dst(buf, tid + 256 * h)) = ra[h];
        *reinterpret_cast<u32x4*>(t.b_dst(buf, tid + 256 * h)) = rb[h];
      }
    };
    if (iters > 0) {
      fetch(0);
      put(0);
      barrier();
    }
    for (u32 k = 0; k < iters; ++k) {
      const bool more = k + 1 < iters;
      if (more) fetch(k + 1);
      gemm_step(t.a + (k & 1) * kATile, t.b + (k & 1) * kBTile, tid >> 5, acc);
      // The other buffer was last read in the previous step, which ended at a barrier.
      if (more) put((k + 1) & 1);
      barrier();
    }
  }
};

#if KG_HAVE_ASYNC_COPY
// The next step's tiles are copied straight into the other buffer while the current one computes.
struct StagedAsynchronously {
  static __device__ void run(const GemmTiles& t, u32 iters, u32 tid, FragC (&acc)[8]) {
    auto issue = [&](u32 k, u32 buf) {
#pragma unroll
      for (u32 h = 0; h < 2; ++h) {
        async_copy16(t.a_dst(buf, tid + 256 * h), t.a_src(k, tid + 256 * h));
        async_copy16(t.b_dst(buf, tid + 256 * h), t.b_src(k, tid + 256 * h));
      }
      async_commit();
    };
    if (iters > 0) issue(0, 0);
    for (u32 k = 0; k < iters; ++k) {
      if (k + 1 < iters) {
        issue(k + 1, (k + 1) & 1);  // that buffer was last read before the previous step's end barrier
        async_wait<1>();
      } else {
        async_wait<0>();
      }
      barrier();  // every thread's pieces of this step have landed
      gemm_step(t.a + (k & 1) * kATile, t.b + (k & 1) * kBTile, tid >> 5, acc);
      barrier();  // nobody copies over this buffer while others still read it
    }
  }
};
#endif

}  // namespace

#define KG_GEMM_KERNEL(name, Steps)                                                                          \
  extern "C" __global__ KG_LAUNCH_BOUNDS(256) void name(Ctl* ctl, u64* results, u32* sm_of,    \
                                                                     const u16* operands, u64 n) {         \
    KG_SHARED_ALIGNED(u16, a_tiles, 2 * kATile, 32);                                                       \
    KG_SHARED_ALIGNED(u16, b_tiles, 2 * kBTile, 32);                                                       \
    work_items(ctl, results, sm_of, GemmBody<Steps>{a_tiles, b_tiles, operands, n});                        \
  }

KG_GEMM_KERNEL(kg_gemm, StagedInRegisters)
#if KG_HAVE_ASYNC_COPY
KG_GEMM_KERNEL(kg_gemm_async, StagedAsynchronously)
#endif
#endif
