// Word kernels for AVX-512 with 64-bit multiplies (built with -mavx512f -mavx512dq; only called
// when the processor has both).
#if defined(__x86_64__)
#define KOVRA_VEC_BYTES 64
#include "tester/tests/word_kernels.inc"

const WordKernels kWordKernelsAvx512 = {L, fill_any, check_any, "avx512"};
#endif
