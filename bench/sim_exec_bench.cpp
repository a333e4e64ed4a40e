// The simulated card's speed: the executor running the kernel sources as fibers against the
// separately written CPU references it replaced.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "test/sim_driver/cuda/exec.h"
#include "test/sim_driver/cuda/sim_kernels.h"

namespace {

constexpr uint32_t kSms = 8;

template <typename... A>
void launch(const char* name, uint32_t grid, uint32_t resident, A... args) {
  void* params[] = {static_cast<void*>(&args)..., nullptr};
  sim::Hardware hw;
  hw.sms = kSms;
  static uint64_t serial = 0;
  sim::execute(*sim::find_host_kernel(name), grid, 256, params, hw, resident, ++serial);
}

uint64_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One consistency launch of 3 x groups items of kg_alu with the given iterations.
void BM_ExecutorAluItems(benchmark::State& state) {
  const uint32_t groups = 48, iters = static_cast<uint32_t>(state.range(0));
  std::vector<uint64_t> results(3 * groups);
  std::vector<uint32_t> sm_of(3 * groups);
  for (auto _ : state) {
    uint32_t ctl[8] = {0, 3 * groups, groups, 0xFFFFFFFFu, 7, iters, 0, 0};
    launch("kg_alu", kSms * 6, kSms * 6, addr(ctl), addr(results.data()), addr(sm_of.data()));
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * 3 * groups);
}
BENCHMARK(BM_ExecutorAluItems)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The reference computed every item once per group and copied it to the replicas; here every
// item is computed, as the executor does.
void BM_ReferenceAluItems(benchmark::State& state) {
  const uint32_t groups = 48, iters = static_cast<uint32_t>(state.range(0));
  for (auto _ : state)
    for (uint32_t slot = 0; slot < 3 * groups; ++slot) benchmark::DoNotOptimize(sim::alu_item(slot % groups, 7, iters));
  state.SetItemsProcessed(state.iterations() * 3 * groups);
}
BENCHMARK(BM_ReferenceAluItems)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ExecutorFillWords(benchmark::State& state) {
  std::vector<uint32_t> words(1 << 22);
  for (auto _ : state) launch("kg_fill", kSms * 8, kSms * 6, addr(words.data()), uint64_t{words.size()}, 3u, 1u);
  state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_ExecutorFillWords)->Unit(benchmark::kMillisecond);

void BM_ReferenceFillWords(benchmark::State& state) {
  std::vector<uint32_t> words(1 << 22);
  for (auto _ : state)
    for (uint64_t i = 0; i < words.size(); ++i) words[i] = sim::fill_word(i, 3, true);
  state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_ReferenceFillWords)->Unit(benchmark::kMillisecond);

// The VRAM test's write kernel over 64 Mi words (one 256 MiB block).
void BM_ExecutorMemWriteBlock(benchmark::State& state) {
  std::vector<uint32_t> words(64u << 20);
  for (auto _ : state)
    launch("kg_mem_write", kSms * 8, kSms * 6, addr(words.data()), uint64_t{words.size()}, uint64_t{0}, 5u, 0u, 0u);
  state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_ExecutorMemWriteBlock)->Unit(benchmark::kMillisecond);

}  // namespace
