// The pattern words: known values, and every vector kernel against the one-word reference.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mix.h"
#include "tester/worker/system/word_kernels.h"
#include "tester/worker/system/word_patterns.h"

namespace {

// Lists the kernels this processor can run. The base kernel comes first and is there on every
// platform, so the tests below never loop over nothing.
std::vector<const WordKernels*> usable_kernels() {
  std::vector<const WordKernels*> ks = {&kWordKernelsBase};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) ks.push_back(&kWordKernelsAvx2);
  // Both features are required; running a kernel the processor lacks would end the test program
  // with an illegal instruction.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) ks.push_back(&kWordKernelsAvx512);
#endif
  return ks;
}

struct Bad {
  uint64_t g, expected, got;
};

// The order is index, expected, got. All three have the same type, so the compiler would not
// notice a swap. ctx must be a vector of Bad.
void collect(void* ctx, uint64_t g, uint64_t e, uint64_t got) { static_cast<std::vector<Bad>*>(ctx)->push_back({g, e, got}); }

// 64-byte aligned storage, so every kernel gets whole vectors.
struct Words {
  std::vector<uint64_t> store;
  // Points into store, so pass a Words by reference: a copy would still point at the original's
  // storage.
  uint64_t* p;
  // The eight spare words leave room for the at most seven steps to a 64-byte boundary, with n
  // words still following p.
  explicit Words(size_t n) : store(n + 8) {
    p = store.data();
    while (reinterpret_cast<uintptr_t>(p) % 64) ++p;
  }
};

}  // namespace

TEST(WordPatterns, KnownValues) {
  struct Case {
    int u;
    uint64_t seed, g, want;
  };
  const uint64_t golden = 0x9E3779B97F4A7C15ull;
  // Pattern 2 sets bit (seed + g) % 64: 3 + 60 gives bit 63, 3 + 61 wraps to bit 0. Pattern 4
  // depends on whether g is even or odd, and pattern 5 multiplies g by golden modulo 2^64.
  Case cases[] = {
      {0, 0, 0, 0xE220A8397B1DCDAFull},  // first output of the published generator from state 0
      {0, 5, 5, 0xE220A8397B1DCDAFull},  // g ^ seed
      {1, 0, 0, ~0xE220A8397B1DCDAFull},
      {2, 0, 0, 1},
      {2, 3, 60, 1ull << 63},
      {2, 3, 61, 1},  // wraps modulo 64
      {3, 3, 60, ~(1ull << 63)},
      {4, 9, 0, 0x5555555555555555ull},
      {4, 9, (1ull << 25) + 7, 0xAAAAAAAAAAAAAAAAull},
      {5, 1, 1, golden},
      {5, 1, 2, golden * 2},
      {5, 1, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_word(c.u, c.seed, c.g), c.want) << "u=" << c.u << " g=" << c.g;
}

TEST(WordPatterns, EveryKernelMatchesTheReference) {
  const size_t n = 4096;
  Words w(n);
  for (const WordKernels* k : usable_kernels()) {
    for (int u = 0; u < kRamPatterns; ++u) {
      // The last start, 7901234496, exceeds 32 bits, so an index cut to 32 bits would show up as
      // wrong words.
      for (uint64_t g0 : {uint64_t{0}, uint64_t{1} << 25, uint64_t{123456789} * 64}) {
        uint64_t seed = splitmix64(77 + u);
        for (auto fill : {k->fill, k->fill_stream}) {
          const char* kind = fill == k->fill ? "fill" : "fill_stream";
          // Without clearing, words left by the previous fill could pass for the output of this
          // one.
          std::memset(w.p, 0, n * 8);
          fill(u, seed, g0, w.p, n);
          size_t wrong = 0;
          for (size_t i = 0; i < n; ++i) wrong += w.p[i] != pattern_word(u, seed, g0 + i);
          EXPECT_EQ(wrong, 0u) << k->name << " " << kind << " u=" << u << " g0=" << g0;
          EXPECT_EQ(k->check(u, seed, g0, w.p, n, nullptr, nullptr), 0u) << k->name << " " << kind << " u=" << u;
        }
      }
    }
  }
}

// A flipped bit in any lane of a vector is found, with the word's index and both values.
TEST(WordPatterns, EveryKernelFindsEachDamagedLane) {
  const size_t n = 256;
  Words w(n);
  for (const WordKernels* k : usable_kernels()) {
    for (int u = 0; u < kRamPatterns; ++u) {
      k->fill(u, 42, 1000 * 64, w.p, n);
      // With eight words to a 64-byte vector, these are lanes of the first one, the start of the
      // second, a middle word and the very last.
      for (size_t i : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{130}, n - 1}) {
        uint64_t good = w.p[i];
        w.p[i] ^= 1ull << (i % 64);
        std::vector<Bad> bad;
        EXPECT_EQ(k->check(u, 42, 1000 * 64, w.p, n, collect, &bad), 1u) << k->name << " u=" << u << " i=" << i;
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(bad[0].g, 1000 * 64 + i);
        EXPECT_EQ(bad[0].expected, good);
        EXPECT_EQ(bad[0].got, good ^ (1ull << (i % 64)));
        // Undone before the next round, which expects exactly one bad word.
        w.p[i] = good;
      }
    }
  }
}

// The public entry points accept any word-aligned start and length: the ends go one by one.
TEST(WordPatterns, UnalignedRangesAndEnds) {
  const size_t n = 300;
  // The furthest word touched is p[len] at 7 + 299 = 306, within the 316 words.
  Words w(n + 16);
  for (size_t skip : {0, 1, 3, 7}) {
    for (size_t len : {0, 1, 5, 17, 64, 299}) {
      uint64_t* p = w.p + skip;
      // Clearing everything makes the word after the range a guard: it must still be 0 after the
      // fill.
      std::memset(w.p, 0, (n + 16) * 8);
      pattern_fill(0, 9, 5000 + skip, p, len);
      for (size_t i = 0; i < len; ++i) ASSERT_EQ(p[i], pattern_word(0, 9, 5000 + skip + i)) << skip << " " << len;
      EXPECT_EQ(p[len], 0u) << "wrote past the end";
      std::memset(w.p, 0, (n + 16) * 8);
      pattern_stream_fill(3, 9, 5000 + skip, p, len);
      for (size_t i = 0; i < len; ++i) ASSERT_EQ(p[i], pattern_word(3, 9, 5000 + skip + i)) << skip << " " << len;
      EXPECT_EQ(p[len], 0u) << "streaming fill wrote past the end";
      pattern_fill(0, 9, 5000 + skip, p, len);
      // An empty range has no word to damage, so its check must count 0.
      if (len) p[len - 1] ^= 0x100;
      EXPECT_EQ(pattern_check(0, 9, 5000 + skip, p, len, nullptr, nullptr), len ? 1u : 0u) << skip << " " << len;
    }
  }
}

// Many damaged words in one vector are each counted.
TEST(WordPatterns, CountsEveryDamagedWord) {
  const size_t n = 1024;
  Words w(n);
  pattern_fill(5, 0, 0, w.p, n);
  // Words 100 to 139 start in the middle of an eight-word vector, so partly and fully damaged
  // vectors both occur.
  for (size_t i = 100; i < 140; ++i) w.p[i] = ~w.p[i];
  std::vector<Bad> bad;
  EXPECT_EQ(pattern_check(5, 0, 0, w.p, n, collect, &bad), 40u);
  ASSERT_EQ(bad.size(), 40u);
  for (size_t j = 0; j < bad.size(); ++j) EXPECT_EQ(bad[j].got, ~bad[j].expected);
}
