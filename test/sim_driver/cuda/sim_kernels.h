// CPU reference of the kernels: what a healthy card computes for one work item.
#pragma once
#include <cstdint>

namespace sim {

// View of a pitch-2D texture of four-float texels.
struct TexView {
  const float* base = nullptr;
  uint64_t width = 0, height = 0, pitch_bytes = 0;
  bool linear = true;
  bool normalized = true;
};

// Wrap addressing with linear filtering (8-bit weights, as the hardware's); out receives x, y, z, w.
void tex_sample(const TexView& tex, float u, float w, float out[4]);

// Block results of the consistency kernels for group g (thread mix and block sum included).
uint64_t alu_item(uint32_t g, uint32_t seed, uint32_t iters);
uint64_t smem_item(uint32_t g, uint32_t seed, uint32_t iters, const uint32_t* operands, uint32_t n);
uint64_t tex_item(uint32_t g, uint32_t seed, uint32_t iters, const TexView& tex);

// The matrix kernels over an operand buffer of n elements (floats for sgemm, halves otherwise). A
// tensor-core product sums each output element's 16 products in k order with fused multiply-adds,
// as the simulator's tensor cores do.
uint64_t sgemm_item(uint32_t g, uint32_t seed, uint32_t iters, const float* operands, uint64_t n);
uint64_t tensor_item(uint32_t g, uint32_t seed, uint32_t iters, const uint16_t* operands, uint64_t n);
uint64_t gemm_item(uint32_t g, uint32_t seed, uint32_t iters, const uint16_t* operands, uint64_t n);
// The GELU of the product epilogue for an accumulator value.
float gelu(float acc);

// Word i of "kg_fill".
uint32_t fill_word(uint64_t i, uint32_t seed, bool float_mode);

}  // namespace sim
