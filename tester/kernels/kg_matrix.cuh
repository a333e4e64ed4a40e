// Shared pieces of the matrix kernels: where a group's operand windows start.
#pragma once
#include "kg_common.cuh"

// The operands are rows of 4096 elements. A block reads 128 rows of A and 128 columns of 4096 rows
// of B, so a window starts at least this many elements before the end of the buffer.
constexpr u64 kMatrixRow = 4096;
constexpr u64 kMatrixSpan = kMatrixRow * kMatrixRow + 256;

// Start of group g's A window (which 0) or B window (which 1), rounded down to `align` elements.
static __device__ inline u64 matrix_window(u32 seed, u32 g, u32 which, u64 n, u64 align) {
  const u64 range = n > kMatrixSpan ? n - kMatrixSpan : 1;  // a buffer this small is the caller's fault
  const u64 at = splitmix64((static_cast<u64>(seed) << 32) | (2ull * g + which)) % range;
  return at - at % align;
}
