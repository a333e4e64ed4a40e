// Helper kernels: the SM scan, the deliberate memory fault and the operand fill.
#include "kg_common.cuh"

// Each block stays resident for `spin` clock cycles so the blocks spread over every SM.
extern "C" __global__ void kg_smscan(u32* out, u32 spin) {
  const u32 sm = sm_id();
  const u64 start = clock64();
  while (clock64() - start < spin) {
  }
  if (thread_index() == 0) out[block_index()] = sm;
}

// Thread 0 of every block on the chosen SM stores to an address no allocation can have.
extern "C" __global__ void kg_fault(u32 sm) {
  if (sm_id() == sm && thread_index() == 0) poke(reinterpret_cast<u32*>(16ull), 1u);
}

namespace {

__device__ inline u32 half_bits(u32 w) {
  return ((w & 1u) << 15) | (0x3400u + (((w >> 1) & 1u) << 10)) | ((w >> 2) & 0x3FFu);
}

}  // namespace

// Float mode: uniform floats in [-1, 1). Half mode: two halves of magnitude [0.25, 1), random sign.
extern "C" __global__ void kg_fill(u32* buf, u64 count, u32 seed, u32 float_mode) {
  KG_GRID_STRIDE(i, count) {
    const u64 z = splitmix64(i ^ (static_cast<u64>(seed) << 40));
    if (float_mode != 0) {
      buf[i] = fbits(__builtin_fmaf(static_cast<float>(static_cast<u32>(z >> 40)) * 0x1p-24f, 2.0f, -1.0f));
    } else {
      buf[i] = (half_bits(static_cast<u32>(z >> 32)) << 16) | half_bits(static_cast<u32>(z));
    }
  }
}
