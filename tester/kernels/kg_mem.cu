// "kg_mem_write" and "kg_mem_check": 32-bit patterns over one block of device memory, computed from
// the global word index so that nothing but counters and samples crosses the bus.
#include "kg_common.cuh"

namespace {

// One failing word as the host reads it back: 24 bytes, the last four never written.
struct MemSample {
  u64 index;
  u32 expected;
  u32 got;
  u32 sm;
  u32 pad;
};
static_assert(sizeof(MemSample) == 24, "the host reads 24-byte records");

__device__ inline u32 pattern_word(u64 g, u32 seed, u32 mode) {
  const u32 lo = static_cast<u32>(g);
  const u32 hi = static_cast<u32>(g >> 32);
  switch (mode) {
    case 0: return lowbias32((lo ^ seed) ^ (hi * 0x9E3779B9u));
    case 1: return seed;
    case 2: return 1u << ((lo + seed) & 31u);
    case 3: {
      const u32 r = (lo + seed) & 31u;
      return r == 0 ? 0xFFFFFFFEu : (0xFFFFFFFEu << r) | (0xFFFFFFFEu >> (32u - r));
    }
    default: return lo ^ seed;
  }
}

}  // namespace

extern "C" __global__ void kg_mem_write(u32* buf, u64 n, u64 base, u32 seed, u32 mode, u32 mask) {
  KG_GRID_STRIDE(i, n) buf[i] = pattern_word(base + i, seed, mode) ^ mask;
}

// Counts every word that differs from the pattern, per SM that read it; the first `limit` failures
// get a sample record. With invert set every word is left holding the inverse of its pattern.
extern "C" __global__ void kg_mem_check(u32* buf, u64 n, u64 base, u32 seed, u32 mode, u32 mask, u32 invert,
                                        u32* errors, MemSample* samples, u32 limit, u32* per_sm) {
  const u32 sm = sm_id();
  KG_GRID_STRIDE(i, n) {
    const u32 expected = pattern_word(base + i, seed, mode) ^ mask;
    const u32 got = buf[i];
    if (got != expected) {
      const u32 k = atomic_add(errors, 1);
      atomic_add(&per_sm[sm % 1024u], 1);
      if (k < limit) {
        samples[k].index = base + i;
        samples[k].expected = expected;
        samples[k].got = got;
        samples[k].sm = sm;
      }
    }
    if (invert != 0) buf[i] = ~expected;
  }
}
