// Word kernels for AVX2 (built with -mavx2; only called when the processor has it).
#if defined(__x86_64__)
#define KOVRA_VEC_BYTES 32
#include "tester/tests/word_kernels.inc"

const WordKernels kWordKernelsAvx2 = {L, fill_any, check_any, "avx2"};
#endif
