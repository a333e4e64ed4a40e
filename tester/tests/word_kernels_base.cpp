// Word kernels for any processor: 128-bit vectors, which every x86-64 has and other targets emulate.
#if defined(__x86_64__)
#include <immintrin.h>
#define KOVRA_STREAM(p, v) _mm_stream_si128(reinterpret_cast<__m128i*>(p), reinterpret_cast<__m128i>(v))
#define KOVRA_FENCE() _mm_sfence()
#else
#define KOVRA_STREAM(p, v) (*(p) = (v))
#define KOVRA_FENCE() ((void)0)
#endif
#define KOVRA_VEC_BYTES 16
#include "tester/tests/word_kernels.inc"

const WordKernels kWordKernelsBase = {L, fill_any, check_any, "base"};
