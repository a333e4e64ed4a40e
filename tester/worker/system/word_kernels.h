// One pair of vector kernels per instruction set, built from word_kernels.inc.
// `out`/`in` must be aligned to the vector width and n a multiple of the lane count.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tester/worker/system/word_patterns.h"

struct WordKernels {
  size_t lanes;
  void (*fill)(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n);
  // Like fill, but bypassing the caches where the instruction set can; fenced before it returns.
  void (*fill_stream)(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n);
  uint64_t (*check)(int u, uint64_t seed, uint64_t g0, const uint64_t* in, size_t n, MismatchFn fn, void* ctx);
  const char* name;
};

extern const WordKernels kWordKernelsBase;
#if defined(__x86_64__)
extern const WordKernels kWordKernelsAvx2;
extern const WordKernels kWordKernelsAvx512;
#endif
