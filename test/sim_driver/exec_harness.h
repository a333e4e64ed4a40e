// Launching kernels on the executor from tests: a small simulated card, consistency launches and
// the operand buffers they read.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/mix.h"
#include "test/sim_driver/cuda/exec.h"
#include "test/sim_driver/cuda/sim_kernels.h"

namespace simtest {

// Tests hold reported SM numbers below this bound, and run_items derives its grid from it: 4 * 2 =
// 8 blocks.
constexpr uint32_t kSms = 4;

// Set by the Workload constructor and read both by kernels through texture_of and by the CPU
// reference. It points into that Workload's texels, so the Workload must outlive each launch that
// samples it.
inline sim::TexView g_tex;
inline const sim::TexView* texture_of(uint64_t handle) { return handle == 1 ? &g_tex : nullptr; }
// Host buffers serve as device memory, so any address outside the first 4096 bytes is accepted.
inline bool anywhere(uint64_t address, size_t) { return address >= 4096; }

struct Sched {
  sim::Order order = sim::Order::forward;
  uint64_t seed = 0;
  int64_t bad_sm = -1;
  uint64_t serial = 1;
};

// Each argument's C++ type fixes the width of its parameter slot, which is why callers write
// uint64_t{600} or 3u rather than a bare literal. An unregistered name fails the test and returns
// before anything is dereferenced.
template <typename... A>
inline sim::LaunchOutcome launch(const char* name, uint32_t grid, uint32_t block, const Sched& run, A... args) {
  const sim::HostKernel* k = sim::find_host_kernel(name);
  EXPECT_NE(k, nullptr) << name;
  if (!k) return {};
  // The pack is taken by value, so these pointers refer to copies that live until execute returns.
  // The trailing nullptr also keeps the array non-empty when a kernel takes no arguments.
  void* params[] = {static_cast<void*>(&args)..., nullptr};
  sim::Hardware hw;
  hw.sms = kSms;
  hw.order = run.order;
  hw.order_seed = run.seed;
  hw.bad_sm = run.bad_sm;
  hw.valid = anywhere;
  hw.texture = texture_of;
  return sim::execute(*k, grid, block, params, hw, kSms * 2, run.serial);
}

inline uint64_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One consistency launch: results and SM numbers of every item.
struct Items {
  std::vector<uint64_t> results;
  std::vector<uint32_t> sm_of;
  // Placement counts as well as values: two runs are equal only if each item also ran on the same
  // SM.
  bool operator==(const Items& o) const { return results == o.results && sm_of == o.sm_of; }
};

struct Workload {
  std::vector<uint32_t> operands;
  std::vector<float> texels;
  Workload() {
    operands.resize(1 << 16);
    for (size_t i = 0; i < operands.size(); ++i) operands[i] = lowbias32(static_cast<uint32_t>(i) * 3 + 1);
    const uint32_t side = 64;
    texels.resize(side * side * 4);
    // The shift leaves 24 bits, which a float holds exactly, and scaling by 2^-24 puts each texel
    // in [0, 1): 0x800000 becomes 0.5.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<float>(lowbias32(static_cast<uint32_t>(i)) >> 8) * 0x1p-24f;
    // A row is 64 texels of four 4-byte floats, so the pitch is 64 * 16 = 1024 bytes.
    g_tex = sim::TexView{texels.data(), side, side, side * 16, true, true};
  }
};

// Operands of the matrix kernels: rows of 4096 elements and room for windows to move, filled as the
// worker fills them, page-aligned like a device allocation. Built once, they take a moment.
struct MatrixOperands {
  // This is 17826048, an even number, which the pairwise fill of the halves depends on to reach
  // the last element.
  static constexpr size_t kElements = 4096 * 4096 + 256 + (1 << 20);
  std::unique_ptr<float[], decltype(&std::free)> floats{nullptr, &std::free};
  std::unique_ptr<uint16_t[], decltype(&std::free)> halves{nullptr, &std::free};
};
inline const MatrixOperands& matrix_operands() {
  static const MatrixOperands m = [] {
    MatrixOperands o;
    constexpr size_t n = MatrixOperands::kElements;
    // The float buffer takes 71304192 bytes, or 17408.25 pages, and is rounded up to 17409.
    auto pages = [](size_t bytes) { return (bytes + 4095) / 4096 * 4096; };  // aligned_alloc wants whole pages
    o.floats.reset(static_cast<float*>(std::aligned_alloc(4096, pages(n * sizeof(float)))));
    o.halves.reset(static_cast<uint16_t*>(std::aligned_alloc(4096, pages(n * sizeof(uint16_t)))));
    for (size_t i = 0; i < n; ++i) o.floats[i] = __builtin_bit_cast(float, sim::fill_word(i, 0x5EED1234, true));
    // One 32-bit word supplies two neighbouring halves, low half first, as the word would lie in
    // little-endian memory.
    for (size_t i = 0; i < n / 2; ++i) {
      const uint32_t w = sim::fill_word(i, 0x5EED1234, false);
      o.halves[2 * i] = static_cast<uint16_t>(w);
      o.halves[2 * i + 1] = static_cast<uint16_t>(w >> 16);
    }
    return o;
  }();
  return m;
}

// One launch of a consistency kernel: `replicas` items per group, on SM `sm` only when it is not -1.
inline Items run_items(const std::string& kernel, uint32_t groups, uint32_t seed, uint32_t iters, const Sched& run,
                       Workload& w, uint32_t replicas = 3, int32_t sm = -1) {
  const uint32_t items = replicas * groups;
  // The kernel reads this block through its address. An `sm` of -1 is stored as 0xFFFFFFFF.
  uint32_t ctl[8] = {0, items, groups, static_cast<uint32_t>(sm), seed, iters, 0, 0};
  Items out;
  out.results.assign(items, 0);
  // The start value is no valid SM number, so an item that was never run fails a check against
  // kSms.
  out.sm_of.assign(items, 0xFFFFFFFFu);
  const uint64_t c = addr(ctl), r = addr(out.results.data()), s = addr(out.sm_of.data());
  const uint32_t grid = kSms * 2;
  sim::LaunchOutcome o;
  if (kernel == "kg_alu") o = launch("kg_alu", grid, 256, run, c, r, s);
  if (kernel == "kg_smem")
    o = launch("kg_smem", grid, 256, run, c, r, s, addr(w.operands.data()), static_cast<uint32_t>(w.operands.size()));
  if (kernel == "kg_tex") o = launch("kg_tex", grid, 256, run, c, r, s, uint64_t{1});
  if (kernel == "kg_sgemm") {
    o = launch("kg_sgemm", grid, 256, run, c, r, s, addr(matrix_operands().floats.get()),
               uint64_t{MatrixOperands::kElements});
  }
  if (kernel == "kg_tensor" || kernel == "kg_gemm" || kernel == "kg_gemm_async") {
    o = launch(kernel.c_str(), grid, 256, run, c, r, s, addr(matrix_operands().halves.get()),
               uint64_t{MatrixOperands::kElements});
  }
  EXPECT_EQ(o.code, 0) << kernel << " " << o.detail;
  return out;
}

}  // namespace simtest
