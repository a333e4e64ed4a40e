// Every step a plan or the catalog can produce names a test the worker knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tester/plan/plans.h"
#include "tester/worker/gpu/pcie_perf.h"
#include "tester/worker/gpu/vram_test.h"
#include "tester/worker/worker_tests.h"

namespace {

// Returns the word after the first --test. The bound i + 1 keeps a trailing --test without a value
// from reading past the end, and cannot wrap when args is empty.
std::string test_of(const Step& s) {
  for (size_t i = 0; i + 1 < s.args.size(); ++i)
    if (s.args[i] == "--test") return s.args[i + 1];
  return "";
}

TEST(WorkerRegistry, EveryPlannedStepNamesARegisteredTest) {
  GpuDesc gpu;
  gpu.name = "Card";
  gpu.cc = "8.6";
  gpu.sms = 8;
  gpu.vram_mb = 8192;
  gpu.max_clock = 1800;
  const std::vector<DiskTarget> disks = {{"tmp", "/tmp", "tmp"}};
  std::vector<Step> steps;
  for (const char* preset : {"rapid", "complet", "maxim", "eroare", "harta", "lista", "tot"})
    for (const char* lock : {"", "nvml"}) {
      const auto plan = build_plan(preset, gpu, lock);
      steps.insert(steps.end(), plan.begin(), plan.end());
    }
  for (const CatalogEntry& e : build_catalog(gpu, true, "nvml", disks)) steps.insert(steps.end(), e.steps.begin(), e.steps.end());
  // Guards against plans that come back empty, which would let the loop below pass without
  // checking anything.
  ASSERT_GT(steps.size(), 20u);
  for (const Step& s : steps) {
    const std::string test = test_of(s);
    if (s.group == "map") continue;  // the core map runs in the tester itself
    ASSERT_FALSE(test.empty()) << s.id;
    const WorkerTest* t = find_worker_test(test);
    ASSERT_NE(t, nullptr) << s.id << " runs --test " << test;
    // The family and the function pointer must agree in both directions: a gpu test has its gpu
    // function set, and a test of another family leaves it null.
    EXPECT_EQ(t->family == TestFamily::gpu, t->gpu != nullptr) << test;
    EXPECT_EQ(t->family == TestFamily::system, t->system != nullptr) << test;
  }
}

TEST(WorkerRegistry, NamesAndPrefixes) {
  EXPECT_EQ(find_worker_test("vram")->family, TestFamily::gpu);
  EXPECT_EQ(find_worker_test("ram")->family, TestFamily::system);
  EXPECT_EQ(find_worker_test("cpu_single_gemm")->family, TestFamily::system);
  EXPECT_EQ(find_worker_test("isolate_alu")->family, TestFamily::gpu);
  // The prefix alone, without a name after it, is not a test.
  EXPECT_EQ(find_worker_test("isolate_"), nullptr);
  EXPECT_EQ(find_worker_test("cpux"), nullptr);
  EXPECT_EQ(find_worker_test("vram2"), nullptr);
}

// Free memory minus 384 MiB, capped by --max-gb, in whole blocks of 256 MiB.
TEST(VramSizing, BlocksForFreeMemoryAndCap) {
  // 7 GiB is 7168 MiB; minus 384 leaves 6784, which holds 26 whole blocks of 256. A max_gb of 0
  // means no cap. At the lower edge, 640 - 384 = 256 gives one block and 639 gives none.
  constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  struct Case {
    uint64_t free_bytes;
    double max_gb;
    uint32_t blocks;
  };
  const Case cases[] = {
      {7 * GiB, 0, 26},       // 8 GiB card with 7 GiB free: 6656 MiB
      {7 * GiB, 1, 4},        // --max-gb 1
      {7 * GiB, 0.25, 1},     {7 * GiB, 0.2, 0},     {640 * MiB, 0, 1},  {639 * MiB, 0, 0},
      {300 * MiB, 0, 0},      {80 * GiB, 0, 318},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vram_block_count(vram_target_bytes(c.free_bytes, c.max_gb)), c.blocks) << c.free_bytes / MiB << " " << c.max_gb;
}

TEST(PerfTiming, IterationsDoubleUntilARunIsLongEnough) {
  EXPECT_EQ(perf_next_iters(64, 0.01), 128u);
  EXPECT_EQ(perf_next_iters(64, 0.149), 128u);
  // The limit itself counts as long enough: at 0.15 the count stays, at 0.149 it still doubles.
  EXPECT_EQ(perf_next_iters(64, 0.15), 64u);
  EXPECT_EQ(perf_next_iters(1u << 24, 0.01), 1u << 24);
  // 3u << 23 is 25165824, already above the ceiling 1u << 24 = 16777216, so the count comes down
  // to the ceiling instead of doubling.
  EXPECT_EQ(perf_next_iters(3u << 23, 0.01), 1u << 24);
}

TEST(PcieData, XorshiftRounds) {
  uint32_t w[3];
  pcie_round_data(0, w, 3);
  // x is carried from word to word, so each word depends on all before it, and the order of the
  // three shifts matters.
  uint32_t x = 0x9E3779B9u;
  for (uint32_t v : w) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    EXPECT_EQ(v, x);
  }
  uint32_t r1[1];
  pcie_round_data(1, r1, 1);
  EXPECT_NE(r1[0], w[0]);
}

}  // namespace
