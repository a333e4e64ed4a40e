// "pcie": transfers through page-locked memory, checked word by word; "perf": peak arithmetic rates
// and the device memory bandwidth.
#pragma once
#include <cstdint>
#include <vector>

class Cuda;

// Words of round r: xorshift32 from state (r + 1) * 0x9E3779B9.
void pcie_round_data(uint32_t round, uint32_t* words, size_t count);
void pcie_test(Cuda& cuda, int32_t passes);

// Iteration count of the next timing run: doubled (up to 2^24) while a run lasts under 0.15 s.
uint32_t perf_next_iters(uint32_t iters, double seconds);
void perf_test(Cuda& cuda);
