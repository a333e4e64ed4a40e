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

// GELU of a product accumulator scaled by 1/8, with tanh from a short odd polynomial near zero and
// from the exponential elsewhere; every operation's order is part of the result. Kept out of line so
// the 64 unrolled calls of the epilogue do not all compete for registers.
static __device__ __attribute__((noinline)) float gelu_epilogue(float acc) {
  const float x = acc * 0.125f;
  const float u = __builtin_fmaf(x, x * (x * 0.044715f), x);
  const float y = u * 0.7978846f;
  const float ay = __builtin_fabsf(y);
  float t;
  if (ay < 0.6f) {
    const float y2 = y * y;
    float p = __builtin_fmaf(__builtin_bit_cast(float, 0x3C80F082u), y2, __builtin_bit_cast(float, 0xBD563CAEu));
    p = __builtin_fmaf(p, y2, __builtin_bit_cast(float, 0x3E085941u));
    p = __builtin_fmaf(p, y2, __builtin_bit_cast(float, 0xBEAAA9EDu));
    t = __builtin_fmaf(p * y2, y, y);
  } else {
    t = ay >= 9.010913f ? 1.0f : 1.0f - 2.0f / (fast_exp2(ay * 2.8853901f) + 1.0f);
    t = __builtin_copysignf(t, y);
  }
  return (x * 0.5f) * (t + 1.0f);
}
