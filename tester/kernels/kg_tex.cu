// "kg_tex": a chain of filtered texture fetches whose results steer the next coordinates.
#include "kg_common.cuh"

namespace {

struct TexBody {
  u64 tex;

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    const u64 z = splitmix64((static_cast<u64>(seed) << 32) | (g * 256u + tid));
    float u = static_cast<float>(static_cast<u32>(z & 0xFFFFFFu)) * 0x1p-24f;
    float w = static_cast<float>(static_cast<u32>((z >> 24) & 0xFFFFFFu)) * 0x1p-24f;
    u64 acc = 0;
    for (u32 r = 0; r < iters; ++r) {
#pragma unroll 16
      for (u32 j = 0; j < 16; ++j) {
        const Texel q = tex_fetch(tex, u, w);
        u = fract(__builtin_fmaf(static_cast<float>(j), 0.000731f,
                                 __builtin_fmaf(q.w, 0.0131f, __builtin_fmaf(q.x, 0.37f, u))));
        w = fract(static_cast<float>(r) * 0.000517f + (__builtin_fmaf(q.y, 0.29f, w) - q.z * 0.0177f));
        acc += splitmix64((static_cast<u64>(fbits(q.x + q.z)) << 32) | fbits(q.y - q.w));
      }
    }
    return acc;
  }
};

}  // namespace

extern "C" __global__ void kg_tex(Ctl* ctl, u64* results, u32* sm_of, u64 tex) {
  work_items(ctl, results, sm_of, TexBody{tex});
}
