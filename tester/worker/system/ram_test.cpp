/*
 * Fills mapped memory with computed patterns, reads it back and counts the words that differ. The
 * chunk count comes from the available memory, and mapping stops early if the system refuses a
 * chunk. For each pattern a write phase and then a verify phase run over the same chunks, with the
 * same seed and word numbering. A phase joins its threads before returning, so no check overlaps a
 * write and the shared error count and samples can be read between phases without a race.
 */
#include "tester/worker/system/ram_test.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json_writer.h"
#include "common/mix.h"
#include "common/text.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/system/cpu_stress.h"
#include "tester/worker/system/word_patterns.h"

#ifndef MADV_POPULATE_WRITE
// For system headers that lack the constant. A kernel that does not know the advice answers
// EINVAL, which ram_map_chunk accepts.
#define MADV_POPULATE_WRITE 23
#endif

namespace {

uint64_t gib_to_bytes(double gb) {
  double b = gb * 1073741824.0;
  // The negated comparison is also true for NaN, whose conversion to an integer would be
  // undefined.
  if (!(b < 18446744073709551615.0)) return UINT64_MAX;  // also +inf: no wrap-around into a tiny size
  return static_cast<uint64_t>(b);
}

// Written by the verify threads at the same time: the counter is atomic, and samples needs mu
// while they run.
struct Shared {
  std::atomic<uint64_t> errors{0};
  std::mutex mu;
  std::vector<std::string> samples;
};

// Called from the verify threads. fetch_add gives each mismatch its own number, so just the first
// kRamMaxSamples take the lock and badly broken memory does not make the threads queue. The global
// index splits back into chunk and word: 33554437 is chunk 1, word 5.
void on_mismatch(void* ctx, uint64_t g, uint64_t expected, uint64_t got) {
  auto* sh = static_cast<Shared*>(ctx);
  uint64_t n = sh->errors.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n > kRamMaxSamples) return;
  std::string line = ram_sample(g / kRamChunkWords, g % kRamChunkWords, expected, got);
  std::lock_guard<std::mutex> lk(sh->mu);
  sh->samples.push_back(std::move(line));
}

}  // namespace

// Backing the chunk before the timed phases makes them measure memory, not page faults.
uint64_t* ram_map_chunk() {
  void* p = mmap(nullptr, kRamChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, kRamChunkBytes, MADV_HUGEPAGE);  // fewer TLB misses; harmless where refused
  // On EINVAL the chunk is kept, and its pages are then backed on first write, inside the timed
  // phase. Other errors give the chunk up.
  if (madvise(p, kRamChunkBytes, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    munmap(p, kRamChunkBytes);  // the memory is not there after all
    return nullptr;
  }
  return static_cast<uint64_t*>(p);
}

namespace {

struct Phase {
  bool write;
  int pattern;
  uint64_t seed;
};

// Thread k takes chunks k, k+n, k+2n, ...
void phase_share(const Phase& ph, const std::vector<uint64_t*>& chunks, int k, int n, Shared& sh) {
  for (size_t q = static_cast<size_t>(k); q < chunks.size(); q += static_cast<size_t>(n)) {
    // Words are numbered across all chunks, so chunk 2 starts at 67108864. Filling and checking
    // must use the same start, or good memory would be reported as bad.
    uint64_t g0 = q * kRamChunkWords;
    if (ph.write)
      pattern_stream_fill(ph.pattern, ph.seed, g0, chunks[q], kRamChunkWords);
    else
      pattern_check(ph.pattern, ph.seed, g0, chunks[q], kRamChunkWords, on_mismatch, &sh);
  }
}

// Returns the wall time of the whole phase, thread start and join included. The threads hold
// references to the arguments, so they must be joined before this returns.
double run_phase(const Phase& ph, const std::vector<uint64_t*>& chunks, int n, Shared& sh) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // Reserved up front so that the vector cannot fail to grow while threads are already running.
  threads.reserve(static_cast<size_t>(n));
  int started = 0;
  for (; started < n; ++started) {
    try {
      threads.emplace_back(phase_share, std::cref(ph), std::cref(chunks), started, n, std::ref(sh));
    } catch (const std::system_error&) {
      break;  // the system refused a thread: its chunks are done here instead
    }
  }
  // Shares without a thread run here one after another, so every chunk is covered even if no
  // thread could start.
  for (int k = started; k < n; ++k) phase_share(ph, chunks, k, n, sh);
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double gbps(uint64_t bytes, double secs) { return static_cast<double>(bytes) / std::max(0.000001, secs) / 1e9; }

}  // namespace

uint64_t available_memory(const std::string& root) {
  std::string text;
  if (!read_file(root + "/proc/meminfo", text)) return 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!starts_with(line, "MemAvailable:")) continue;
    // Skips the 13 characters of the label; strtoull passes over the blanks and stops before the
    // unit.
    const char* p = line.c_str() + 13;
    char* end = nullptr;
    errno = 0;
    unsigned long long kb = std::strtoull(p, &end, 10);
    // No digits, or a value that would overflow when multiplied by 1024, counts as unknown.
    if (end == p || errno != 0 || kb > UINT64_MAX / 1024) return 0;
    return static_cast<uint64_t>(kb) * 1024;
  }
  return 0;
}

// With 16 GiB available, a max_gb of 0 gives 70 %, or 44 chunks, and 100 is capped at 80 %, or 51.
// Dividing before multiplying avoids overflow. An available value of 0 means unknown and lifts the
// cap.
uint64_t ram_chunk_count(double max_gb, uint64_t available) {
  uint64_t cap = available / 10 * 8;
  uint64_t target = max_gb > 0 ? gib_to_bytes(max_gb) : available / 10 * 7;
  if (available != 0 && target >= cap) target = cap;
  uint64_t chunks = target / kRamChunkBytes;
  // Even a tiny target tests one chunk, unless that chunk alone would exceed the 80 % that
  // leaves the rest of the system room to breathe.
  if (chunks == 0 && (available == 0 || cap >= kRamChunkBytes)) chunks = 1;
  return chunks;
}

// The XOR shows which bits flipped: expected ending in f0 and got ending in f4 gives 04. The
// longest line is 124 characters, so it fits the buffer.
std::string ram_sample(uint64_t chunk, uint64_t word, uint64_t expected, uint64_t got) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "chunk %llu word %llu: expected %016llx got %016llx (bits %016llx)",
                static_cast<unsigned long long>(chunk), static_cast<unsigned long long>(word),
                static_cast<unsigned long long>(expected), static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(expected ^ got));
  return buf;
}

void ram_test(int passes, uint32_t seed, double max_gb, const RamTestOptions& opt) {
  uint64_t available = available_memory(opt.root);
  uint64_t want = ram_chunk_count(max_gb, available);
  std::vector<uint64_t*> chunks;
  while (chunks.size() < want) {
    uint64_t* c = ram_map_chunk();
    if (!c) break;  // short of memory: test what we have
    chunks.push_back(c);
  }
  // Counts what was really mapped, which can be less than wanted or even zero; the events are
  // still written then.
  uint64_t tested = static_cast<uint64_t>(chunks.size()) * kRamChunkBytes;
  {
    JsonWriter w;
    w.begin_object()
        .kv("ev", ev::kRamInfo)
        .kv("tested_mb", tested >> 20)
        .kv("available_mb", available >> 20)
        .end();
    emit_line(w);
  }

  int n = opt.threads > 0 ? opt.threads : hardware_threads();
  Shared sh;
  double sum_write = 0, sum_read = 0;
  uint64_t ticks = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < passes; ++t) {
    for (int u = 0; u < kRamPatterns; ++u) {
      // A step of 31 per pass exceeds the six patterns, so neighbouring passes do not reuse a
      // seed: pass 0 ends at seed + 5 and pass 1 starts at seed + 31.
      uint32_t mixed = seed + 31u * static_cast<uint32_t>(t) + static_cast<uint32_t>(u);
      Phase ph{true, u, splitmix64(mixed)};
      double ws = run_phase(ph, chunks, n, sh);
      // No worker thread is alive here, so the hook may change the chunks freely.
      if (opt.after_write) opt.after_write(opt.ctx, chunks.data(), chunks.size(), t, u);
      ph.write = false;
      double rs = run_phase(ph, chunks, n, sh);
      double wg = gbps(tested, ws), rg = gbps(tested, rs);
      JsonWriter w;
      w.begin_object()
          .kv("ev", ev::kRamTick)
          .kv("pass", t + 1)
          .kv("pattern", u)
          .kv("errors", sh.errors.load())
          .kv("write_gbps", wg)
          .kv("read_gbps", rg)
          .end();
      emit_line(w);
      sum_write += wg;
      sum_read += rg;
      ++ticks;
    }
  }
  for (uint64_t* c : chunks) munmap(c, kRamChunkBytes);

  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", "ram")
      .kv("tested_mb", tested >> 20)
      .kv("passes", passes)
      .kv("errors", sh.errors.load())
      .kv("write_gbps", ticks ? sum_write / static_cast<double>(ticks) : 0.0)
      .kv("verify_gbps", ticks ? sum_read / static_cast<double>(ticks) : 0.0)
      .kv("seconds", secs);
  w.key("samples").begin_array();
  // All threads have been joined, so no lock is needed. The order is that of arrival, not of
  // address.
  for (const auto& s : sh.samples) w.value(s);
  w.end().end();
  emit_line(w);
}
