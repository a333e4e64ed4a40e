// Word kernels for AVX-512 with 64-bit multiplies (built with -mavx512f -mavx512dq; only called
// when the processor has both).
#if defined(__x86_64__)
#include <immintrin.h>

#define KOVRA_VEC_BYTES 64
#define KOVRA_VEC_STREAM(p, v) _mm512_stream_si512(reinterpret_cast<__m512i*>(p), reinterpret_cast<__m512i>(v))
#define KOVRA_VEC_FENCE() _mm_sfence()
#include "tester/worker/system/word_kernels.inc"

const WordKernels kWordKernelsAvx512 = {L, fill_any, fill_stream_any, check_any, "avx512"};
#endif
