// The matrix kernels on the executor: what zero iterations hash, which windows a group reads, and
// the same item giving the same result wherever and however its threads run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/mix.h"
#include "test/sim_driver/exec_harness.h"
#include "tester/kernels/kg_matrix.cuh"

namespace {

using namespace simtest;

// The work-item loop's sum over the block of the mixed per-thread values.
uint64_t block_sum_of(const std::function<uint64_t(uint32_t)>& v) {
  uint64_t sum = 0;
  for (uint32_t tid = 0; tid < 256; ++tid) sum += splitmix64(v(tid) ^ (static_cast<uint64_t>(tid + 1) * 16777619ull));
  return sum;
}

const char* const kMatrixKernels[] = {"kg_sgemm", "kg_tensor", "kg_gemm", "kg_gemm_async"};

// kg_gemm's per-thread value when every accumulator is a: each element tagged by warp, fragment,
// place in the fragment and lane.
uint64_t gemm_thread_value(uint32_t tid, float gelu_of_a) {
  const uint64_t w = tid / 32, lane = tid % 32;
  uint64_t v = 0;
  for (uint64_t f = 0; f < 8; ++f)
    for (uint64_t e = 0; e < 8; ++e) {
      const uint64_t tag = (w << 12) | ((2 * f + e) << 5) | lane;
      v += splitmix64((tag << 32) | __builtin_bit_cast(uint32_t, gelu_of_a));
    }
  return v;
}

// No step runs: every accumulator is +0, and each kernel hashes its zeros with its own indexes.
TEST(MatrixKernels, ZeroIterationsHashZeroAccumulators) {
  struct Case {
    const char* kernel;
    std::function<uint64_t(uint32_t)> v;  // per-thread value with all accumulators 0
  };
  const Case cases[] = {
      {"kg_sgemm",
       [](uint32_t) {
         uint64_t v = 0;
         for (uint64_t j = 0; j < 64; ++j) v += splitmix64(j << 40);
         return v;
       }},
      {"kg_tensor",
       [](uint32_t tid) {
         uint64_t v = 0;
         for (uint64_t q = tid % 32; q < 256; q += 32) v += splitmix64(q << 40);
         return v;
       }},
      // GELU(0) is +0: the hash sees the same bits as for the zero accumulator itself.
      {"kg_gemm", [](uint32_t tid) { return gemm_thread_value(tid, 0.0f); }},
      {"kg_gemm_async", [](uint32_t tid) { return gemm_thread_value(tid, 0.0f); }},
  };
  Workload w;
  for (const Case& c : cases) {
    const uint64_t want = block_sum_of(c.v);
    for (uint32_t seed : {1u, 0xDEADBEEFu}) {
      const Items got = run_items(c.kernel, 4, seed, 0, Sched{}, w);
      for (size_t i = 0; i < got.results.size(); ++i) EXPECT_EQ(got.results[i], want) << c.kernel << " item " << i;
    }
  }
}

// Each group reads its own windows: with one seed, no two groups agree.
TEST(MatrixKernels, GroupsReadDifferentWindows) {
  Workload w;
  for (const char* kernel : kMatrixKernels) {
    const uint32_t groups = 6;
    const Items got = run_items(kernel, groups, 77, 2, Sched{}, w);
    std::set<uint64_t> distinct(got.results.begin(), got.results.begin() + groups);
    EXPECT_EQ(distinct.size(), groups) << kernel;
  }
}

// The replicas of a group, the same group computed on one SM at a time and under the reverse thread
// order all give one result.
TEST(MatrixKernels, SameGroupAndSeedGiveOneResultOnEverySm) {
  Workload w;
  Sched reverse;
  reverse.order = sim::Order::reverse;
  reverse.serial = 2;
  for (const char* kernel : kMatrixKernels) {
    const uint32_t groups = 3;
    const Items all = run_items(kernel, groups, 5, 2, Sched{}, w);
    const Items reversed = run_items(kernel, groups, 5, 2, reverse, w);
    for (uint32_t i = 0; i < 3 * groups; ++i) {
      EXPECT_EQ(all.results[i], all.results[i % groups]) << kernel << " item " << i;
      EXPECT_EQ(reversed.results[i], all.results[i % groups]) << kernel << " reverse order, item " << i;
    }
    for (int32_t sm = 0; sm < static_cast<int32_t>(kSms); ++sm) {
      const Items one = run_items(kernel, groups, 5, 2, Sched{}, w, 1, sm);
      for (uint32_t g = 0; g < groups; ++g) {
        EXPECT_EQ(one.results[g], all.results[g]) << kernel << " on SM " << sm << ", group " << g;
        EXPECT_EQ(one.sm_of[g], static_cast<uint32_t>(sm));
      }
    }
  }
}

// The asynchronous copies only change how the tiles arrive: both kernels give the same items.
TEST(MatrixKernels, GemmAndGemmAsyncAgree) {
  Workload w;
  Sched random;
  random.order = sim::Order::random;
  random.seed = 3;
  for (uint32_t iters : {1u, 3u}) {
    const Items sync = run_items("kg_gemm", 4, 0xABCD, iters, Sched{}, w);
    const Items async = run_items("kg_gemm_async", 4, 0xABCD, iters, random, w);
    EXPECT_EQ(sync.results, async.results) << "iters " << iters;
  }
}

// The epilogue against the simulator's separately written formula, bit for bit, and against tanh.
TEST(MatrixKernels, GeluEpilogueFollowsItsFormula) {
  struct Case {
    float acc;
    const char* what;
  };
  const Case cases[] = {
      {0.0f, "zero"},          {1.0f, "small"},         {-3.0f, "small negative"}, {4.6f, "just below 0.6"},
      {4.8f, "just above 0.6"}, {20.0f, "large"},       {-20.0f, "large negative"}, {41.0f, "below 9.010913"},
      {43.0f, "above 9.010913"}, {-43.0f, "negative, above 9.010913"}, {300.0f, "far out"},
  };
  for (const Case& c : cases) {
    const float got = gelu_epilogue(c.acc);
    const double x = c.acc * 0.125;
    const double exact = 0.5 * x * (1.0 + std::tanh(0.7978846 * (x + 0.044715 * x * x * x)));
    EXPECT_NEAR(got, exact, 2e-6 * std::max(1.0, std::fabs(exact))) << c.what;
    EXPECT_EQ(__builtin_bit_cast(uint32_t, got), __builtin_bit_cast(uint32_t, sim::gelu(c.acc))) << c.what;
  }
  EXPECT_EQ(__builtin_bit_cast(uint32_t, gelu_epilogue(0.0f)), 0u);
  EXPECT_TRUE(std::signbit(gelu_epilogue(-300.0f))) << "a large negative input gives -0";
}

// Small kernels written against the hardware layer to watch its asynchronous copies and fragment
// checks. Lane 0 copies words 0-3 and 4-7 of src in two groups and records what the shared tile
// holds at each point; `mode` picks what else it does wrong.
void copy_probe(u32* out, const u32* src, u32 mode) {
  KG_SHARED_ALIGNED(u32, tile, 8, 32);
  if (thread_index() != 0) return;
  if (mode == 1) async_copy16(tile + 1, src);  // shared side not 16-byte aligned
  if (mode == 2) async_copy16(tile, src + 1);  // global side not 16-byte aligned
  if (mode == 3) async_copy16(tile, reinterpret_cast<const u32*>(uintptr_t{64}));  // no allocation there
  if (mode != 0) return;
  async_copy16(tile, src);
  async_commit();
  async_copy16(tile + 4, src + 4);
  async_commit();
  out[0] = tile[0];
  async_wait<1>();
  out[1] = tile[0];
  out[2] = tile[4];
  async_wait<0>();
  out[3] = tile[4];
}

void fragment_probe(u32* out, const u16* src, u32 mode) {
  KG_SHARED_ALIGNED(float, tile, 256 + 8, 32);
  FragA a;
  frag_load_a_row(a, mode == 1 ? src + 8 : src, mode == 2 ? 12 : 16);  // 16-byte offset, 24-byte rows
  FragC c;
  frag_fill(c, 1.0f);
  frag_store_c_row(mode == 3 ? tile + 4 : tile, c, 16);
  if (thread_index() == 0) out[0] = fbits(tile[0]);
}

template <void (*Fn)(u32*, const u32*, u32)>
void invoke_probe(void* const* p) {
  uint64_t out, src;
  uint32_t mode;
  std::memcpy(&out, p[0], 8);
  std::memcpy(&src, p[1], 8);
  std::memcpy(&mode, p[2], 4);
  Fn(reinterpret_cast<u32*>(out), reinterpret_cast<const u32*>(src), mode);
}

void fragment_probe_words(u32* out, const u32* src, u32 mode) { fragment_probe(out, reinterpret_cast<const u16*>(src), mode); }

sim::LaunchOutcome run_probe(void (*invoke)(void* const*), u32* out, const u32* src, u32 mode) {
  const sim::HostKernel k{"probe", {8, 8, 4}, invoke};
  uint64_t o = addr(out), s = addr(src);
  void* params[] = {&o, &s, &mode};
  sim::Hardware hw;
  hw.sms = 1;
  hw.valid = anywhere;
  return sim::execute(k, 1, 32, params, hw, 1, 1);
}

// A copy lands at its thread's wait, group by group; until then its destination reads as the marker.
TEST(MatrixKernels, AsynchronousCopiesLandAtTheirWait) {
  alignas(32) u32 src[8] = {11, 12, 13, 14, 15, 16, 17, 18};
  u32 out[4] = {};
  const sim::LaunchOutcome o = run_probe(invoke_probe<copy_probe>, out, src, 0);
  ASSERT_EQ(o.code, 0) << o.detail;
  EXPECT_EQ(out[0], 0xFFFFFFFFu) << "read before any wait";
  EXPECT_EQ(out[1], 11u) << "the older group has landed";
  EXPECT_EQ(out[2], 0xFFFFFFFFu) << "the newer group is still in flight";
  EXPECT_EQ(out[3], 15u);
}

// What the card refuses, the simulator refuses with the same error.
TEST(MatrixKernels, MisplacedCopiesAndFragmentTilesFail) {
  alignas(32) u32 src[256] = {};
  struct Case {
    void (*invoke)(void* const*);
    u32 mode;
    int32_t code;
    const char* what;
  };
  const Case cases[] = {
      {invoke_probe<copy_probe>, 1, 716, "copy to a misaligned shared address"},
      {invoke_probe<copy_probe>, 2, 716, "copy from a misaligned global address"},
      {invoke_probe<copy_probe>, 3, 700, "copy from an address no allocation has"},
      {invoke_probe<fragment_probe_words>, 0, 0, "aligned fragment load and store"},
      {invoke_probe<fragment_probe_words>, 1, 716, "fragment tile 16 bytes off"},
      {invoke_probe<fragment_probe_words>, 2, 716, "fragment rows of 24 bytes"},
      {invoke_probe<fragment_probe_words>, 3, 716, "accumulator tile 16 bytes off"},
  };
  for (const Case& c : cases) {
    u32 out[4] = {};
    EXPECT_EQ(run_probe(c.invoke, out, src, c.mode).code, c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(out[0], fbits(1.0f)) << c.what;
    }
  }
}

}  // namespace
