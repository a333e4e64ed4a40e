// The executor runs the kernel sources themselves: it agrees with the separately written CPU
// references, gives the same results under every thread order, and checks parameter lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/mix.h"
#include "test/sim_driver/exec_harness.h"
#include "test/sim_driver/cuda/exec.h"
#include "test/sim_driver/cuda/sim_kernels.h"
#include "tester/kernels/kernels_ptx.h"
#include "tester/kernels/ptx_params.h"
#include "tester/worker/gpu/cuda.h"

namespace {

using namespace simtest;

// Each launch yields three replicas of five groups, and all 15 slots are compared with a reference
// computed from the group number alone. A replica that depended on its slot or its SM would
// therefore show up.
TEST(SimExecutor, AgreesWithTheCpuReferences) {
  Workload w;
  struct Case {
    const char* kernel;
    uint32_t iters;
  };
  const Case cases[] = {{"kg_alu", 0},  {"kg_alu", 3},   {"kg_smem", 0},  {"kg_smem", 2},
                        {"kg_tex", 0},  {"kg_tex", 2},   {"kg_sgemm", 0}, {"kg_sgemm", 3},
                        {"kg_tensor", 0}, {"kg_tensor", 64},  // the 64th step folds in the sine
                        {"kg_gemm", 0},   {"kg_gemm", 2},     {"kg_gemm_async", 2}};
  const MatrixOperands& m = matrix_operands();
  for (const Case& c : cases) {
    const uint32_t groups = 5, seed = 0xC0FFEE;
    const Items got = run_items(c.kernel, groups, seed, c.iters, Sched{}, w);
    for (uint32_t slot = 0; slot < 3 * groups; ++slot) {
      // Slots count through the groups once per replica, so slots 2, 7 and 12 all belong to group
      // 2 and must hold the same value.
      const uint32_t g = slot % groups;
      uint64_t want = 0;
      if (std::string(c.kernel) == "kg_alu") want = sim::alu_item(g, seed, c.iters);
      if (std::string(c.kernel) == "kg_smem")
        want = sim::smem_item(g, seed, c.iters, w.operands.data(), static_cast<uint32_t>(w.operands.size()));
      if (std::string(c.kernel) == "kg_tex") want = sim::tex_item(g, seed, c.iters, g_tex);
      if (std::string(c.kernel) == "kg_tensor")
        want = sim::tensor_item(g, seed, c.iters, m.halves.get(), MatrixOperands::kElements);
      // A prefix test, so kg_gemm and kg_gemm_async share one reference. kg_sgemm does not begin
      // with this prefix and has its own below.
      if (std::string(c.kernel).rfind("kg_gemm", 0) == 0)
        want = sim::gemm_item(g, seed, c.iters, m.halves.get(), MatrixOperands::kElements);
      if (std::string(c.kernel) == "kg_sgemm") want = sim::sgemm_item(g, seed, c.iters, m.floats.get(), MatrixOperands::kElements);
      EXPECT_EQ(got.results[slot], want) << c.kernel << " iters " << c.iters << " slot " << slot;
      // run_items presets the SM numbers to 0xFFFFFFFF, so this also fails for an item that never
      // reported one.
      EXPECT_LT(got.sm_of[slot], kSms);
    }
  }
  for (uint32_t float_mode : {0u, 1u}) {
    // 10000 is no multiple of the 3 * 256 = 768 threads, so the fill also has to get an uneven
    // tail right.
    std::vector<uint32_t> words(10000, 0);
    const sim::LaunchOutcome o =
        launch("kg_fill", 3, 256, Sched{}, addr(words.data()), uint64_t{words.size()}, 0x5EEDu, float_mode);
    EXPECT_EQ(o.code, 0);
    for (uint64_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], sim::fill_word(i, 0x5EED, float_mode != 0)) << i;
  }
}

// With 8 groups the replicas of group g sit in slots g, g + 8 and g + 16. All three pairs are
// compared, because replicas sharing an SM could not expose that SM by disagreeing.
TEST(SimExecutor, ReplicasOfAGroupRunOnDifferentSms) {
  Workload w;
  const Items got = run_items("kg_alu", 8, 7, 1, Sched{}, w);
  for (uint32_t g = 0; g < 8; ++g) {
    EXPECT_NE(got.sm_of[g], got.sm_of[g + 8]) << g;
    EXPECT_NE(got.sm_of[g], got.sm_of[g + 16]) << g;
    EXPECT_NE(got.sm_of[g + 8], got.sm_of[g + 16]) << g;
  }
}

TEST(SimExecutor, BadSmComputesWrongValues) {
  Workload w;
  Sched bad;
  bad.bad_sm = 2;
  const Items healthy = run_items("kg_alu", 8, 7, 1, Sched{}, w);
  const Items got = run_items("kg_alu", 8, 7, 1, bad, w);
  int wrong = 0;
  for (size_t i = 0; i < got.results.size(); ++i) {
    // The equality works both ways: each item on SM 2 must differ from the healthy run, and each
    // item elsewhere must match it.
    EXPECT_EQ(got.results[i] != healthy.results[i], got.sm_of[i] == 2) << i;
    wrong += got.sm_of[i] == 2;
  }
  // Without an item on SM 2 the loop above would pass without having seen a wrong value.
  EXPECT_GT(wrong, 0);
}

// Every kernel under forward, reverse and two random thread orders: a missing barrier or a race in
// shared memory makes the orders disagree.
TEST(SimExecutor, EveryKernelGivesTheSameResultsInEveryThreadOrder) {
  Workload w;
  // Entry 0 keeps the forward default and is the baseline the other three are compared with.
  std::vector<Sched> orders(4);
  orders[1].order = sim::Order::reverse;
  orders[2].order = sim::Order::random;
  orders[2].seed = 11;
  orders[3].order = sim::Order::random;
  orders[3].seed = 12345;
  // Collects the names covered by either half of the test, so that the second loop can skip the
  // first half's kernels and the final count can prove that none was left out.
  std::vector<std::string> checked;
  for (const char* kernel : {"kg_alu", "kg_smem", "kg_tex", "kg_sgemm", "kg_tensor", "kg_gemm", "kg_gemm_async"}) {
    const Items first = run_items(kernel, 6, 99, 2, orders[0], w);
    for (size_t i = 1; i < orders.size(); ++i) EXPECT_TRUE(run_items(kernel, 6, 99, 2, orders[i], w) == first) << kernel << " order " << i;
    checked.push_back(kernel);
  }
  // Kernels writing device memory: the whole output must agree.
  auto memory_after = [&](const Sched& run, const std::string& kernel) {
    // The buffers are new and zeroed on each call, so nothing carries over between orders. A
    // kernel added to the registry needs its own launch branch below to be exercised here.
    std::vector<uint32_t> out(5000, 0), aux(2048, 0);
    std::vector<uint8_t> samples(256 * 24, 0);
    const uint64_t o = addr(out.data()), a = addr(aux.data());
    if (kernel == "kg_smscan") launch("kg_smscan", 16, 32, run, o, 2000u);
    if (kernel == "kg_fill") launch("kg_fill", 2, 256, run, o, uint64_t{out.size()}, 3u, 1u);
    if (kernel == "kg_mem_write") launch("kg_mem_write", 2, 256, run, o, uint64_t{out.size()}, uint64_t{77}, 5u, 0u, 0u);
    if (kernel == "kg_mem_check") {
      std::fill(out.begin(), out.end(), 5u);
      // Indices 0, 31, ... 4961, 4991 make 162 bad words, none of them equal to 5. Staying under
      // the 256 samples matters: past the limit, the thread order would decide which words get
      // recorded.
      for (size_t i = 0; i < out.size(); i += 31) out[i] = static_cast<uint32_t>(i);  // fewer than the sample limit
      launch("kg_mem_check", 2, 256, run, o, uint64_t{out.size()}, uint64_t{0}, 5u, 1u, 0u, 1u, a, addr(samples.data()),
             256u, a + 64);
    }
    if (kernel == "kg_perf_fp32" || kernel == "kg_perf_fp64" || kernel == "kg_perf_int32" || kernel == "kg_perf_tensor")
      launch(kernel.c_str(), 2, 256, run, o, 3u);
    if (kernel == "kg_perf_copy") {
      // 600 elements of four words make 2400 words, which fits the 5000-word output.
      std::vector<uint32_t> src(4 * 600);
      for (size_t i = 0; i < src.size(); ++i) src[i] = lowbias32(static_cast<uint32_t>(i));
      launch("kg_perf_copy", 2, 256, run, addr(src.data()), o, uint64_t{600});
    }
    if (kernel == "kg_fault") launch("kg_fault", 8, 64, run, 1u);
    std::vector<uint32_t> all = out;
    all.insert(all.end(), aux.begin(), aux.end());
    // Sample records follow the order of the atomic counter: compare them as a set.
    std::vector<uint64_t> recs(samples.size() / 8);
    // Each 24-byte record is cut into three 8-byte pieces and the pieces are sorted, not whole
    // records. The result no longer depends on which thread claimed which slot.
    std::memcpy(recs.data(), samples.data(), samples.size());
    std::sort(recs.begin(), recs.end());
    for (uint64_t r : recs) all.push_back(static_cast<uint32_t>(r)), all.push_back(static_cast<uint32_t>(r >> 32));
    return all;
  };
  for (const sim::HostKernel& k : sim::host_kernels()) {
    const std::string name = k.name;
    // The consistency kernels were compared through run_items above, and memory_after has no
    // branch for them.
    if (std::find(checked.begin(), checked.end(), name) != checked.end()) continue;
    const std::vector<uint32_t> first = memory_after(orders[0], name);
    for (size_t i = 1; i < orders.size(); ++i) EXPECT_EQ(memory_after(orders[i], name), first) << name << " order " << i;
    checked.push_back(name);
  }
  // Fails when a registered kernel was not covered, and also when one of the names listed above is
  // missing from the registry.
  EXPECT_EQ(checked.size(), sim::host_kernels().size());
}

TEST(SimExecutor, StrayStoreIsAnIllegalAddress) {
  const sim::LaunchOutcome o = launch("kg_fault", 8, 64, Sched{}, 1u);
  // 700 is CUDA's code for an illegal address. The kernel's argument selects the SM that makes the
  // stray store, here SM 1 of 4.
  EXPECT_EQ(o.code, 700);
  EXPECT_EQ(launch("kg_fault", 8, 64, Sched{}, 9u).code, 0) << "no block runs on SM 9";
}

TEST(SimExecutor, MemoryCheckCountsEveryBadWordAndKeepsTheFirstSamples) {
  constexpr uint64_t n = 4096;
  std::vector<uint32_t> buf(n);
  launch("kg_mem_write", 2, 256, Sched{}, addr(buf.data()), n, uint64_t{1000}, 0x1234u, 0u, 0u);
  // Flips one bit in each of 300 different words. The last is word 299 * 13 = 3887, inside the
  // buffer; for i = 33 it is bit 1 of word 429.
  for (uint64_t i = 0; i < 300; ++i) buf[i * 13] ^= 1u << (i % 32);
  std::vector<uint32_t> counter(1, 0), per_sm(1024, 0);
  // The 0xEE fill makes bytes the kernel leaves alone recognisable in the records.
  std::vector<uint8_t> samples(24 * 256, 0xEE);
  launch("kg_mem_check", 2, 256, Sched{}, addr(buf.data()), n, uint64_t{1000}, 0x1234u, 0u, 0u, 1u, addr(counter.data()),
         addr(samples.data()), 256u, addr(per_sm.data()));
  // The count goes on past the 256 samples there is room for, so the total stays exact when
  // records are dropped.
  EXPECT_EQ(counter[0], 300u);
  uint64_t total = 0;
  for (uint32_t c : per_sm) total += c;
  EXPECT_EQ(total, 300u);
  // 300 errors exceed the 256 slots, so each slot must hold a real record.
  for (size_t k = 0; k < 256; ++k) {
    uint64_t index;
    uint32_t exp, got, sm, pad;
    std::memcpy(&index, &samples[k * 24], 8);
    std::memcpy(&exp, &samples[k * 24 + 8], 4);
    std::memcpy(&got, &samples[k * 24 + 12], 4);
    std::memcpy(&sm, &samples[k * 24 + 16], 4);
    std::memcpy(&pad, &samples[k * 24 + 20], 4);
    // Records carry the index with the base of 1000 added: corrupted word 39 is reported as 1039,
    // and 39 is a multiple of 13.
    EXPECT_EQ((index - 1000) % 13, 0u);
    // Expected and found values may differ only in the one bit flipped above.
    EXPECT_EQ(__builtin_popcount(exp ^ got), 1);
    EXPECT_LT(sm, kSms);
    EXPECT_EQ(pad, 0xEEEEEEEEu) << "bytes 20-23 are not written";
  }
  // Every word now holds the inverse of its pattern, the corrupted ones included.
  counter[0] = 0;
  // The mask of all ones inverts the expected pattern to match what the first pass left behind.
  launch("kg_mem_check", 2, 256, Sched{}, addr(buf.data()), n, uint64_t{1000}, 0x1234u, 0u, 0xFFFFFFFFu, 0u,
         addr(counter.data()), addr(samples.data()), 256u, addr(per_sm.data()));
  EXPECT_EQ(counter[0], 0u);
}

// The base of 2^32 needs the full 64-bit parameter. Being a multiple of 32 it drops out of the bit
// position, so word 0 has bit 9 set and word 23 wraps round to bit 0.
TEST(SimExecutor, WalkingPatternsAreComplements) {
  constexpr uint64_t n = 512;
  std::vector<uint32_t> ones(n), zeros(n);
  launch("kg_mem_write", 1, 256, Sched{}, addr(ones.data()), n, uint64_t{0x100000000ull}, 9u, 2u, 0u);
  launch("kg_mem_write", 1, 256, Sched{}, addr(zeros.data()), n, uint64_t{0x100000000ull}, 9u, 3u, 0u);
  for (uint64_t i = 0; i < n; ++i) {
    EXPECT_EQ(ones[i], ~zeros[i]) << i;
    EXPECT_EQ(ones[i], 1u << ((i + 9) % 32)) << i;
  }
}

// The PTX each module loads declares the parameter lists the host-compiled kernels take, and a
// launch packing the wrong width is refused before it reaches the driver.
TEST(SimExecutor, ParameterListsMatchAndWrongWidthsAreRefused) {
  for (const char* ptx : {kPtxSm52, kPtxSm70, kPtxSm80}) {
    const std::vector<PtxEntry> entries = ptx_entries(ptx);
    // Guards the loop below, which would pass without checking anything if the parser returned no
    // entries.
    EXPECT_GE(entries.size(), 12u);
    for (const PtxEntry& e : entries) {
      const sim::HostKernel* k = sim::find_host_kernel(e.name);
      ASSERT_NE(k, nullptr) << e.name;
      EXPECT_EQ(k->param_sizes, e.param_sizes) << e.name;
    }
  }
  // Covers a scalar, a byte array and a float. The array counts with its 24 bytes, and the 8 of
  // its .align must not be taken for a size.
  EXPECT_EQ(ptx_entries(".visible .entry k(\n\t.param .u64 a,\n\t.param .align 8 .b8 b[24],\n\t.param .f32 c\n)\n{}")
                .front()
                .param_sizes,
            (std::vector<uint32_t>{8, 24, 4}));

  // Static because the lambda below captures nothing and could not reach an ordinary local.
  static int launches = 0;
  Cuda c;
  c.launch = [](cu::Function, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, cu::Stream, void**,
                void**) -> cu::Result {
    ++launches;
    return cu::kSuccess;
  };
  // launch_kernel compares its arguments with these sizes, so they must be in place before the
  // first call.
  for (const PtxEntry& e : ptx_entries(kPtxSm52)) c.kernel_params[e.name] = e.param_sizes;
  // The replaced launch entry runs nothing, so this address is never read or written.
  const uint64_t buf = 4096, base = 0;
  const uint32_t words32 = 1024, seed = 1, mode = 0, mask = 0;
  EXPECT_FALSE(c.launch_kernel("kg_mem_write", 1, 256, buf, words32, base, seed, mode, mask));
  // Arguments are counted from 1: buf is the first and the 4-byte words32 the second.
  EXPECT_EQ(c.last_error, "kg_mem_write: argument 2 has 4 bytes, the parameter 8");
  // Here the widths are right but the mask is missing, and a short list has to be refused too.
  EXPECT_FALSE(c.launch_kernel("kg_mem_write", 1, 256, buf, uint64_t{1024}, base, seed, mode));
  // Both refusals must happen before the driver entry, which would have raised the counter.
  EXPECT_EQ(launches, 0);
  EXPECT_TRUE(c.launch_kernel("kg_mem_write", 1, 256, buf, uint64_t{1024}, base, seed, mode, mask));
  EXPECT_EQ(launches, 1);
}

}  // namespace
