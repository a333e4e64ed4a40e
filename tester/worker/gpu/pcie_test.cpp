#include <algorithm>
#include <chrono>

#include "common/json_writer.h"
#include "tester/base/clocks.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/pcie_perf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 256ull << 20;
constexpr size_t kWords = kBytes / 4;
// Zeroed before every read-back, so a copy that silently did nothing shows as errors.
constexpr size_t kGuardBytes = 4096;
// No host link carries this much (PCIe 6.0 x16 about 121 GB/s, the fastest chip-to-chip links about
// 450 GB/s a direction); a faster time is a copy that did not happen.
constexpr double kLinkCeilingGbps = 1000;

// The best speed so far: only a round whose data verified, at a speed a link can carry, counts.
void keep_speed(double& best, double gbps, bool verified) {
  if (verified && gbps > 0 && gbps <= kLinkCeilingGbps) best = std::max(best, gbps);
}

}  // namespace

void pcie_round_data(uint32_t round, uint32_t* words, size_t count) {
  uint32_t x = (round + 1) * 0x9E3779B9u;
  for (size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    words[i] = x;
  }
}

void pcie_test(Cuda& c, int32_t passes) {
  void* host = nullptr;
  cu::DevPtr dev = 0;
  if (!c.check(c.host_alloc(&host, kBytes, 0), "pinned alloc")) return emit_error(c.last_error);
  if (!c.check(c.mem_alloc(&dev, kBytes), "alloc")) {
    c.host_free(host);
    return emit_error(c.last_error);
  }
  auto* words = static_cast<uint32_t*>(host);
  double h2d = -1, d2h = -1;  // -1 until a round verifies
  uint64_t errors = 0;
  std::vector<uint32_t> expected(kWords);
  for (int32_t r = 0; r < passes; ++r) {
    pcie_round_data(static_cast<uint32_t>(r), words, kWords);
    Clock::time_point t0 = Clock::now();
    if (!c.check(c.copy_to_device(dev, host, kBytes), "HtoD")) emit_crash("pcie", -1, c.last_error);
    const double h2d_s = seconds_since(t0);
    std::fill_n(static_cast<char*>(host), kGuardBytes, 0);
    t0 = Clock::now();
    if (!c.check(c.copy_to_host(host, dev, kBytes), "DtoH")) emit_crash("pcie", -1, c.last_error);
    const double d2h_s = seconds_since(t0);
    pcie_round_data(static_cast<uint32_t>(r), expected.data(), kWords);
    uint64_t wrong = 0;
    for (size_t i = 0; i < kWords; ++i) wrong += words[i] != expected[i];
    errors += wrong;
    // Data that did not arrive intact says nothing about the speed of either copy.
    if (h2d_s > 0) keep_speed(h2d, 0.268435456 / h2d_s, wrong == 0);
    if (d2h_s > 0) keep_speed(d2h, 0.268435456 / d2h_s, wrong == 0);
    JsonWriter w;
    w.begin_object()
        .kv("ev", ev::kTick)
        .kv("kind", "pcie")
        .kv("round", r)
        .kv("h2d_gbps", h2d)
        .kv("d2h_gbps", d2h)
        .kv("errors", errors)
        .end();
    emit_line(w);
  }
  c.host_free(host);
  c.mem_free(dev);
  JsonWriter w;
  w.begin_object().kv("ev", ev::kResult).kv("kind", "pcie").kv("h2d_gbps", h2d).kv("d2h_gbps", d2h).kv("errors", errors).end();
  emit_line(w);
}
