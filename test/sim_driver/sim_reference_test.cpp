// The simulator's CPU reference follows the kernels' contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mix.h"
#include "test/sim_driver/cuda/sim_kernels.h"

namespace {

// Each term depends on the thread index alone, and unsigned addition wraps, so the order in which
// threads are summed cannot change the result. The + 1 keeps thread 0 from feeding a plain 0 to
// the mixer.
uint64_t digest_of_zero_values() {
  uint64_t sum = 0;
  for (uint64_t tid = 0; tid < 256; ++tid) sum += splitmix64((tid + 1) * 16777619ull);
  return sum;
}

TEST(SimReference, ZeroIterationsGiveZeroThreadValues) {
  const uint32_t operands[4] = {1, 2, 3, 4};
  std::vector<float> texels(4 * 4 * 4, 0.5f);
  sim::TexView tex;
  tex.base = texels.data();
  tex.width = tex.height = 4;
  // One row is 4 texels of 4 floats, 4 * 4 * 4 = 64 bytes, so the rows lie without padding and
  // four of them fill the 64 floats exactly.
  tex.pitch_bytes = 64;
  EXPECT_EQ(sim::smem_item(3, 77, 0, operands, 4), digest_of_zero_values());
  EXPECT_EQ(sim::tex_item(3, 77, 0, tex), digest_of_zero_values());
  EXPECT_NE(sim::alu_item(3, 77, 0), digest_of_zero_values()) << "alu digests its initial state";
}

TEST(SimReference, ItemsDependOnGroupAndSeedOnly) {
  EXPECT_EQ(sim::alu_item(5, 9, 3), sim::alu_item(5, 9, 3));
  EXPECT_NE(sim::alu_item(5, 9, 3), sim::alu_item(6, 9, 3));
  EXPECT_NE(sim::alu_item(5, 9, 3), sim::alu_item(5, 10, 3));
  EXPECT_NE(sim::alu_item(5, 9, 3), sim::alu_item(5, 9, 4));
  std::vector<uint32_t> operands(1024);
  for (size_t i = 0; i < operands.size(); ++i) operands[i] = lowbias32(static_cast<uint32_t>(i));
  EXPECT_NE(sim::smem_item(1, 2, 2, operands.data(), 1024), sim::smem_item(2, 2, 2, operands.data(), 1024));
}

TEST(SimReference, FillWords) {
  for (uint64_t i = 0; i < 4096; ++i) {
    const uint32_t w = sim::fill_word(i, 0x7E57, true);
    float f;
    // Copies the bits rather than converting the number. A NaN would fail both comparisons below.
    std::memcpy(&f, &w, 4);
    EXPECT_GE(f, -1.0f);
    EXPECT_LT(f, 1.0f);
    const uint32_t h = sim::fill_word(i, 0x5EED1234, false);
    for (uint32_t half : {h >> 16, h & 0xFFFFu}) {
      // The mask drops the top bit, so 0x3400 and 0xB400 both sit on the lower bound.
      EXPECT_GE(half & 0x7FFFu, 0x3400u);
      EXPECT_LT(half & 0x7FFFu, 0x3C00u);
    }
  }
  EXPECT_NE(sim::fill_word(1, 1, true), sim::fill_word(1, 2, true));
}

}  // namespace
