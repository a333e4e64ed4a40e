// Word kernels for AVX2 (built with -mavx2; only called when the processor has it).
#if defined(__x86_64__)
#include <immintrin.h>

#define KOVRA_VEC_BYTES 32
#define KOVRA_VEC_STREAM(p, v) _mm256_stream_si256(reinterpret_cast<__m256i*>(p), reinterpret_cast<__m256i>(v))
#define KOVRA_VEC_FENCE() _mm_sfence()
#include "tester/worker/system/word_kernels.inc"

const WordKernels kWordKernelsAvx2 = {L, fill_any, fill_stream_any, check_any, "avx2"};
#endif
