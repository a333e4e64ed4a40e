// "kg_alu": integer, single, double and special-function arithmetic with a shared-memory and
// warp exchange every iteration, digested into one 64-bit value per thread.
#include "kg_common.cuh"

namespace {

struct AluBody {
  u32* ex;  // 256-word exchange array in shared memory

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    const u64 z = splitmix64((static_cast<u64>(seed) << 32) | (g * 256u + tid));
    float f[8];
    for (int k = 0; k < 4; ++k)
      f[k] = __builtin_fmaf(static_cast<float>(static_cast<u32>(z >> (16 * k)) & 0xFFFFu) * 0x1p-16f, 1.8f, -0.9f);
    f[4] = __builtin_fmaf(f[0], 0.5f, 0.1f);
    f[5] = __builtin_fmaf(f[1], 0.5f, -0.1f);
    f[6] = f[2] * 0.25f;
    f[7] = f[3] * -0.25f;
    u32 a = static_cast<u32>(z) | 1u;
    u32 b = static_cast<u32>(z >> 32);
    u32 x = a ^ b;
    double d = static_cast<double>(f[0]) * 0.7;
    for (u32 i = 0; i < iters; ++i) {
#pragma unroll 16
      for (int rep = 0; rep < 16; ++rep) {
#pragma unroll
        for (int k = 0; k < 8; ++k) f[k] = __builtin_fmaf(f[k] * -2.0f, f[k], 1.0f);
        a = a * 1664525u + 1013904223u;
        b = static_cast<u32>((static_cast<u64>(a) * (b | 1u)) >> 32) ^ ((a << 7) | (b >> 25));
      }
      f[0] = fast_sin(__builtin_fmaf(f[0], 3.0f, f[4]));
      f[1] = fast_cos((f[1] + f[1]) - f[5]);
      f[2] = __builtin_fmaf(fast_exp2(f[2] * 1.442695f), 0.36f, -0.5f);
      f[3] = fast_rsqrt(__builtin_fabsf(f[3]) + 1.0f) - 0.5f;
      d = __builtin_fma(d * -2.0, d, 1.0);
      const u32 v = (a + fbits(f[0])) ^ x;
      ex[tid] = v;
      barrier();
      const u32 w = ex[(tid * 37u + i) % 256u];
      const u32 u = lowbias32(w + v);
      const u32 s = shfl_xor(u, (i & 4u) == 0 ? 1u : 16u);
      x = u + s;
      barrier();
    }
    u64 h = splitmix64((static_cast<u64>(fbits(f[0])) << 32) | fbits(f[1]));
    h = splitmix64(h ^ ((static_cast<u64>(fbits(f[2])) << 32) | fbits(f[3])));
    h = splitmix64(h ^ ((static_cast<u64>(fbits(f[4])) << 32) | fbits(f[5])));
    h = splitmix64(h ^ ((static_cast<u64>(fbits(f[6])) << 32) | fbits(f[7])));
    return h ^ ((static_cast<u64>(a) << 32) | b) ^ dbits(d) ^ static_cast<u64>(x);
  }
};

}  // namespace

extern "C" __global__ void kg_alu(Ctl* ctl, u64* results, u32* sm_of) {
  KG_SHARED(u32, ex, 256);
  work_items(ctl, results, sm_of, AluBody{ex});
}
