// "kg_smem": fills 32 KiB of shared memory with patterns, reads it back in a scattered order and
// digests both the values read and the count of wrong ones, mixed with operand words.
#include "kg_common.cuh"

namespace {

constexpr u32 kWords = 8192;

struct SmemBody {
  u32* buf;
  const u32* operands;
  u32 n;

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    u64 acc = 0;
    u32 mism = 0;
    for (u32 r = 0; r < iters; ++r) {
      const u32 s = lowbias32((r * 104729u) ^ (g * 7919u) ^ seed);
      const u32 p = (r & 3u) == 0 ? 0xAAAAAAAAu : (r & 3u) == 1 ? 0x55555555u : 0u;
      for (u32 i = tid; i < kWords; i += 256) buf[i] = p != 0 ? (i << 13) ^ p : lowbias32(i + s);
      barrier();
      for (u32 k = tid; k < kWords; k += 256) {
        const u32 idx = (k * 0x9E3779B1u + r) % kWords;
        const u32 expected = p != 0 ? (idx << 13) ^ p : lowbias32(idx + s);
        const u32 got = buf[idx];
        mism += got != expected ? 1u : 0u;
        const u32 o = operands[(k * 977u + s) % n];
        acc += splitmix64((static_cast<u64>(got) << 32) | o);
      }
      barrier();
    }
    return acc ^ (static_cast<u64>(mism) << 40);
  }
};

}  // namespace

extern "C" __global__ void kg_smem(Ctl* ctl, u64* results, u32* sm_of, const u32* operands, u32 n) {
  KG_SHARED(u32, buf, kWords);
  work_items(ctl, results, sm_of, SmemBody{buf, operands, n});
}
