/*
 * Times arithmetic kernels and a device copy, and reports the best rate of each. perf_test runs
 * measure once per table entry and then bandwidth, each emitting its own line, and closes with one
 * result line holding all the figures. A launch does not wait, so every timing spans launch plus
 * synchronize. -1 stands for a figure that could not be measured.
 */
#include <algorithm>
#include <chrono>
#include <string>

#include "common/json_writer.h"
#include "tester/base/clocks.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/pcie_perf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 12;
constexpr double kCountsAfter = 0.05;  // shorter runs are dominated by launch overhead
constexpr double kLongEnough = 0.15;
// 64 doubled 18 times, so the nineteenth run is the first that can reach it.
constexpr uint32_t kMaxIters = 1u << 24;
constexpr uint64_t kCopyBytes = 1ull << 30;
constexpr int kCopyRuns = 6;

struct PerfKernel {
  const char* name;
  const char* unit;
  double ops;  // per thread and iteration
};

// perf_test reads this table by position: the order must match the fields of its result line, and
// the entry count must match its array.
const PerfKernel kKernels[] = {
    {"kg_perf_fp32", "TFLOPS", 256},
    {"kg_perf_fp64", "TFLOPS", 128},
    {"kg_perf_int32", "TIOPS", 256},
    {"kg_perf_tensor", "TFLOPS", 1024},
};

void emit_perf(const std::string& name, double value, const char* unit) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kPerf).kv("name", name).kv("value", value).kv("unit", unit).end();
  emit_line(w);
}

double measure(Cuda& c, cu::DevPtr sink, const PerfKernel& k) {
  if (!c.has_kernel(k.name)) return -1;
  // Four times the blocks the card can hold at once, so it stays full while blocks finish. With 10
  // SMs and 8 resident blocks the grid is 320; an unknown SM count of 0 is taken as 1.
  const uint32_t grid = std::max<uint32_t>(1, c.sm_count) * static_cast<uint32_t>(c.occupancy_of(k.name)) * 4;
  const double threads = static_cast<double>(grid) * 256;
  uint32_t iters = 64;
  double best = 0;
  bool counted = false, ran_longest = false;
  // A small card finishes the first dozen runs too quickly for any to count: the work keeps
  // doubling until one does, or until the longest run was tried.
  for (int run = 0; run < kRuns || (!counted && !ran_longest); ++run) {
    const Clock::time_point t0 = Clock::now();
    if (!c.launch_kernel(k.name, grid, 256, sink, iters)) emit_crash(k.name, -1, c.last_error);
    if (!c.check(c.synchronize(), k.name)) emit_crash(k.name, -1, c.last_error);
    const double seconds = seconds_since(t0);
    if (seconds > kCountsAfter) {
      // 81920 threads, 1048576 iterations and 256 operations in 0.2 s give about 110 in units of
      // 1e12 per second. The product starts from a double, so it cannot wrap as 32-bit integers
      // would.
      best = std::max(best, threads * iters * k.ops / seconds / 1e12);
      counted = true;
    }
    // Must be noted before iters is advanced, or the loop could end without the longest run having
    // been tried.
    ran_longest = ran_longest || iters >= kMaxIters;
    iters = perf_next_iters(iters, seconds);
  }
  if (!counted) {  // not measured: a rate of 0 would read as a dead unit
    JsonWriter w;
    w.begin_object().kv("ev", ev::kPerf).kv("name", k.name).kv("value", -1).kv("unit", k.unit);
    w.kv("msg", "not measured: every run ended within 0.05 s").end();
    emit_line(w);
    return -1;
  }
  emit_perf(k.name, best, k.unit);
  return best;
}

// 1 GiB read and 1 GiB written per run; -1 when the buffers do not fit.
double bandwidth(Cuda& c) {
  cu::DevPtr src = 0, dst = 0;
  double best = -1;
  if (c.mem_alloc(&src, kCopyBytes) == cu::kSuccess && c.mem_alloc(&dst, kCopyBytes) == cu::kSuccess) {
    best = 0;
    const uint32_t grid = std::max<uint32_t>(1, c.sm_count) * 16;
    // Counts 16-byte items, 67108864 of them. It is 64-bit because launch_kernel passes on the
    // size of the argument's type, which has to match the kernel's parameter.
    const uint64_t count = kCopyBytes / 16;
    for (int run = 0; run < kCopyRuns; ++run) {
      const Clock::time_point t0 = Clock::now();
      if (!c.launch_kernel("kg_perf_copy", grid, 256, src, dst, count)) emit_crash("copy", -1, c.last_error);
      if (!c.check(c.synchronize(), "copy")) emit_crash("copy", -1, c.last_error);
      const double seconds = seconds_since(t0);
      // 2.147483648 is 2 * 2^30 bytes in units of 1e9, since a copied byte is both read and
      // written. A run of 0.01 s gives about 214.7 GB/s.
      if (seconds > 0) best = std::max(best, 2.147483648 / seconds);
    }
    emit_perf("vram_bandwidth", best, "GB/s");
  }
  // The second allocation may fail after the first succeeded, so each buffer is released on its
  // own; 0 means it was never obtained.
  if (src) c.mem_free(src);
  if (dst) c.mem_free(dst);
  return best;
}

}  // namespace

uint32_t perf_next_iters(uint32_t iters, double seconds) {
  // Doubling cannot overflow: from the cap, 2 * 2^24 still fits 32 bits before min brings it back.
  return seconds < kLongEnough ? std::min(kMaxIters, 2 * iters) : iters;
}

void perf_test(Cuda& c) {
  cu::DevPtr sink = 0;
  c.mem_alloc(&sink, 64);
  double rates[4];
  // The kernels run one after another, so they do not compete for the card. A kernel that was not
  // loaded gives -1 without a perf line of its own.
  for (int i = 0; i < 4; ++i) rates[i] = measure(c, sink, kKernels[i]);
  const double gbps = bandwidth(c);
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", "perf")
      .kv("fp32_tflops", rates[0])
      .kv("fp64_tflops", rates[1])
      .kv("int32_tiops", rates[2])
      .kv("tensor_fp16_tflops", rates[3])
      .kv("vram_gbps", gbps)
      .end();
  emit_line(w);
}
