// The deterministic processor work: a digest that is bit-exact on every healthy core.
#pragma once
#include <cstdint>
#include <string>

constexpr int kGemmN = 192;

// kind "gemm": 192x192 single-precision products with GELU; anything else: the mix work.
uint64_t cpu_work(const std::string& kind, uint64_t input, uint32_t reps);
uint64_t cpu_work_mix(uint64_t input, uint32_t reps);
uint64_t cpu_work_gemm(uint64_t input, uint32_t reps);

// P = A*B, row by row, each element accumulated with k ascending, multiply then add (never fused).
void gemm_product(const float* A, const float* B, float* P);

// Finds reps so that one unit takes about t2_ms on this core (t1_ms is the threshold).
uint32_t calibrate_reps(const std::string& kind, double t1_ms, double t2_ms);
