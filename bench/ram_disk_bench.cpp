// RAM test phases against the machine's plain memory bandwidth, on the same 2 GiB of mappings and
// with the same thread layout (thread k takes chunks k, k+N, ...). Each iteration measures all of
// them back to back, so a busy machine skews every figure alike.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tester/worker/system/cpu_stress.h"
#include "tester/worker/system/disk_test.h"
#include "tester/worker/system/ram_test.h"
#include "tester/worker/system/word_patterns.h"

namespace {

constexpr size_t kChunks = 8;  // 2 GiB

struct Mapping {
  std::vector<uint64_t*> chunks;
  Mapping() {
    for (size_t i = 0; i < kChunks; ++i)
      if (uint64_t* c = ram_map_chunk()) chunks.push_back(c);
  }
  ~Mapping() {
    for (uint64_t* c : chunks) munmap(c, kRamChunkBytes);
  }
};

// The plainest write that bypasses the caches, as the test's own stores do.
void stream_constant(uint64_t* c, uint64_t v) {
#if defined(__x86_64__)
  __m128i x = _mm_set1_epi64x(static_cast<long long>(v));
  auto* p = reinterpret_cast<__m128i*>(c);
  for (size_t i = 0; i < kRamChunkBytes / 16; ++i) _mm_stream_si128(p + i, x);
  _mm_sfence();
#else
  std::fill(c, c + kRamChunkWords, v);
#endif
}

double on_all_threads(const std::vector<uint64_t*>& chunks, const std::function<void(uint64_t*, size_t)>& job) {
  int n = hardware_threads();
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int k = 0; k < n; ++k)
    ts.emplace_back([&, k] {
      for (size_t q = static_cast<size_t>(k); q < chunks.size(); q += static_cast<size_t>(n)) job(chunks[q], q);
    });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RamPhasesVsPlain(benchmark::State& st) {
  static Mapping m;
  double bytes = static_cast<double>(m.chunks.size() * kRamChunkBytes);
  double pw = 0, ps = 0, pr = 0, tw = 0, to = 0, tv = 0;
  int u = 0;
  uint64_t sink = 0;
  for (auto _ : st) {
    pw += on_all_threads(m.chunks, [](uint64_t* c, size_t q) { std::memset(c, static_cast<int>(q), kRamChunkBytes); });
    ps += on_all_threads(m.chunks, [](uint64_t* c, size_t q) { stream_constant(c, q); });
    std::vector<uint64_t> sums(kChunks);
    pr += on_all_threads(m.chunks, [&](uint64_t* c, size_t q) {
      uint64_t s = 0;
      for (size_t i = 0; i < kRamChunkWords; ++i) s += c[i];
      sums[q] = s;
    });
    for (uint64_t s : sums) sink += s;
    to += on_all_threads(m.chunks, [u](uint64_t* c, size_t q) { pattern_fill(u, 99, q * kRamChunkWords, c, kRamChunkWords); });
    tw += on_all_threads(m.chunks, [u](uint64_t* c, size_t q) {
      pattern_stream_fill(u, 99, q * kRamChunkWords, c, kRamChunkWords);
    });
    std::vector<uint64_t> bad(kChunks);
    tv += on_all_threads(m.chunks, [&, u](uint64_t* c, size_t q) {
      bad[q] = pattern_check(u, 99, q * kRamChunkWords, c, kRamChunkWords, nullptr, nullptr);
    });
    for (uint64_t b : bad)
      if (b) st.SkipWithError("pattern mismatch");
    u = (u + 1) % kRamPatterns;
  }
  benchmark::DoNotOptimize(sink);
  double n = static_cast<double>(st.iterations());
  st.counters["plain_write_GBps"] = bytes * n / pw / 1e9;
  st.counters["plain_stream_write_GBps"] = bytes * n / ps / 1e9;
  st.counters["plain_read_GBps"] = bytes * n / pr / 1e9;
  st.counters["test_write_GBps"] = bytes * n / tw / 1e9;
  st.counters["test_write_ordinary_stores_GBps"] = bytes * n / to / 1e9;
  st.counters["test_verify_GBps"] = bytes * n / tv / 1e9;
  st.counters["write_ratio"] = std::min(pw, ps) / tw;  // against the faster of the two plain writes
  st.counters["verify_ratio"] = pr / tv;
  st.SetLabel(pattern_isa());
}
BENCHMARK(BM_RamPhasesVsPlain)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 16 MiB disk block of words: how much of a device's time making and checking it costs.
void BM_DiskBlockFillCheck(benchmark::State& st) {
  std::vector<uint64_t> buf(kDiskBlockBytes / 8);
  uint64_t off = 0;
  for (auto _ : st) {
    pattern_fill(0, 0, off, buf.data(), buf.size());
    benchmark::DoNotOptimize(pattern_check(0, 0, off, buf.data(), buf.size(), nullptr, nullptr));
    off += buf.size();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * buf.size() * 8 * 2));
}
BENCHMARK(BM_DiskBlockFillCheck);

}  // namespace
