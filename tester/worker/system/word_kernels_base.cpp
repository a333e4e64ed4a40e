// Word kernels for any processor: 128-bit vectors, which every x86-64 has and other targets
// emulate. Ordinary stores only, so this build behaves the same everywhere.
#define KOVRA_VEC_BYTES 16
#include "tester/worker/system/word_kernels.inc"

const WordKernels kWordKernelsBase = {L, fill_any, fill_stream_any, check_any, "base"};
