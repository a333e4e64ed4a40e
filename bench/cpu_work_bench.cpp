// One thread's processor-work rate, and this core's peak for separate multiply and add.
#include <benchmark/benchmark.h>

#include <vector>

#include "tester/worker/system/cpu_work.h"

static void BM_CpuWorkMix(benchmark::State& st) {
  uint64_t a = 1;
  for (auto _ : st) benchmark::DoNotOptimize(cpu_work_mix(a++, 100));
  st.counters["units/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuWorkMix);

// Only the product itself: 192^3 multiplies and as many adds.
static void BM_GemmProduct(benchmark::State& st) {
  std::vector<float> A(kGemmN * kGemmN, 0.25f), B(kGemmN * kGemmN, 0.5f), P(kGemmN * kGemmN);
  for (auto _ : st) {
    gemm_product(A.data(), B.data(), P.data());
    benchmark::DoNotOptimize(P.data());
  }
  st.counters["GFLOP/s"] = benchmark::Counter(2.0 * kGemmN * kGemmN * kGemmN * static_cast<double>(st.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GemmProduct);

// The whole matrix work unit (product, GELU, digest), as the stress test runs it.
static void BM_CpuWorkGemm(benchmark::State& st) {
  uint64_t a = 1;
  for (auto _ : st) benchmark::DoNotOptimize(cpu_work_gemm(a++, 4));
  st.counters["GFLOP/s"] = benchmark::Counter(4 * 2.0 * kGemmN * kGemmN * kGemmN * static_cast<double>(st.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuWorkGemm);

// Peak of independent single-precision multiplies and adds, each counted as one flop,
// in the widest vector width the core has.
using v8f = float __attribute__((vector_size(32)));
__attribute__((target_clones("avx512f", "avx2", "default")))
static double peak_loop(long iters) {
  // Six independent chains of each kind cover a 3-cycle latency on two ports.
  constexpr int C = 6;
  v8f m[C], a[C];
  for (int i = 0; i < C; ++i) {
    float x = 1.0f + static_cast<float>(i) * 1e-7f;
    m[i] = v8f{x, x, x, x, x, x, x, x};
    a[i] = v8f{0, 0, 0, 0, 0, 0, 0, 0};
  }
  const v8f mul = {0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f, 0.9999999f};
  const v8f add = {1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f, 1e-7f};
  for (long it = 0; it < iters; ++it) {
    for (int i = 0; i < C; ++i) {
      m[i] = m[i] * mul;
      a[i] = a[i] + add;
    }
  }
  double s = 0;
  for (int i = 0; i < C; ++i)
    for (int l = 0; l < 8; ++l) s += m[i][l] + a[i][l];
  return s;
}

static void BM_PeakMulAdd(benchmark::State& st) {
  const long iters = 1 << 20;
  for (auto _ : st) benchmark::DoNotOptimize(peak_loop(iters));
  // 6 chains x (1 mul + 1 add) x 8 lanes per iteration.
  st.counters["GFLOP/s"] = benchmark::Counter(96.0 * iters * static_cast<double>(st.iterations()) / 1e9,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakMulAdd);
