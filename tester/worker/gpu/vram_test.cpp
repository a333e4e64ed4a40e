/*
 * Fills most of the free video memory with patterns, checks it and reports bad words together with
 * the SMs that saw them. vram_test takes the data blocks first and the small error counters after
 * them, then runs one write phase and two check phases for each pattern. The counters are cleared
 * before each phase and read by report_phase only after synchronize. That function sends an event
 * when a check found errors and adds its per-SM counts to the totals of the final result.
 */
#include "tester/worker/gpu/vram_test.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "tester/base/clocks.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/sm_map_json.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kBlockBytes = 256 * kMiB;
constexpr uint64_t kBlockWords = kBlockBytes / 4;  // 0x4000000
constexpr uint64_t kReserve = 384 * kMiB;          // left to the driver and the display
// Limits the records read back and sizes the samples buffer; the kernel is handed the same number.
// Raising it needs no other change.
constexpr uint32_t kSampleLimit = 256;
constexpr uint32_t kSamplesShown = 32;
constexpr uint32_t kSmSlots = 1024;

// The value reaches the kernels as their seed argument: the constant itself for the fixed
// patterns, a start value for the random ones.
struct Pattern {
  const char* name;
  uint32_t mode;
  uint32_t value;
};

const Pattern kPatterns[] = {
    {"random", 0, 0x01234567u},   {"0xAAAAAAAA", 1, 0xAAAAAAAAu}, {"0x00000000", 1, 0x00000000u},
    {"walking-1", 2, 0},          {"walking-0", 3, 0},            {"address", 4, 0},
    {"random-2", 0, 0x089ABCDEu},
};

// A failing word as the check kernel records it (24 bytes).
struct Sample {
  uint64_t index;
  uint32_t expected;
  uint32_t got;
  uint32_t sm;
  // The fields before it take 20 bytes, and this fills the record up to the 24 that the 8-byte
  // alignment of index requires.
  uint32_t pad;
};
static_assert(sizeof(Sample) == 24, "the kernel writes 24-byte records");

struct Counters {
  cu::DevPtr errors = 0, samples = 0, per_sm = 0;
};

// Reads the phase's counters back and reports them; returns the bad words of the phase.
uint32_t report_phase(Cuda& c, const Counters& k, const Pattern& p, int32_t pass, std::map<uint32_t, uint64_t>& bad) {
  uint32_t n = 0;
  c.copy_to_host(&n, k.errors, 4);
  // A phase without errors sends no event, and the samples are not looked at.
  if (n == 0) return 0;
  // n counts all bad words and can exceed the records kept: with n = 1000, 256 samples are read
  // and 32 of them reported.
  std::vector<Sample> samples(std::min(n, kSampleLimit));
  c.copy_to_host(samples.data(), k.samples, samples.size() * sizeof(Sample));
  std::vector<uint32_t> per_sm(kSmSlots);
  c.copy_to_host(per_sm.data(), k.per_sm, per_sm.size() * 4);
  std::map<uint32_t, uint64_t> phase;
  for (uint32_t sm = 0; sm < kSmSlots; ++sm)
    if (per_sm[sm] != 0) phase[sm] = per_sm[sm];
  JsonWriter w;
  w.begin_object().kv("ev", ev::kMemErr).kv("pattern", p.name).kv("pass", pass).kv("n", n).key("samples").begin_array();
  for (size_t i = 0; i < samples.size() && i < kSamplesShown; ++i) {
    const Sample& s = samples[i];
    w.begin_object()
        .kv("addr_mb", static_cast<double>(s.index) * 4.0 / static_cast<double>(kMiB))
        .kv("byte", s.index * 4)  // addr_mb keeps two decimals: only the offset locates the word
        .kv("exp", s.expected)
        .kv("got", s.got)
        .kv("bits", s.expected ^ s.got)
        .kv("sm", s.sm)
        .end();
  }
  w.end().key("sm");
  write_sm_map(w, phase);
  w.end();
  emit_line(w);
  for (const auto& [sm, count] : phase) bad[sm] += count;
  return n;
}

}  // namespace

// The reserve is subtracted only when it fits, so little free memory gives 0 and not a wrapped
// huge value. With 8192 MiB free, 7808 MiB are usable, and a max_gb of 4 lowers that to 4096 MiB.
uint64_t vram_target_bytes(uint64_t free_bytes, double max_gb) {
  const uint64_t usable = free_bytes > kReserve ? free_bytes - kReserve : 0;
  if (max_gb <= 0) return usable;
  const double cap = max_gb * static_cast<double>(1ull << 30);
  return cap < static_cast<double>(usable) ? static_cast<uint64_t>(cap) : usable;
}

// Rounds down: 7808 MiB make 30 blocks, and the remaining 128 MiB stay untested.
uint32_t vram_block_count(uint64_t target) { return static_cast<uint32_t>(target / kBlockBytes); }

void vram_test(Cuda& c, int32_t passes, double max_gb) {
  size_t free_bytes = 0, total_bytes = 0;
  c.mem_info(&free_bytes, &total_bytes);
  const uint64_t target = vram_target_bytes(free_bytes, max_gb);
  std::vector<cu::DevPtr> blocks;
  if (target >= kBlockBytes) {
    const uint32_t want = vram_block_count(target);
    for (uint32_t b = 0; b < want; ++b) {
      cu::DevPtr p = 0;
      // The first refusal ends the search, and the test goes on with the blocks it has. tested_mb
      // is therefore counted from the blocks, not from the target.
      if (c.mem_alloc(&p, kBlockBytes) != cu::kSuccess) break;
      blocks.push_back(p);
    }
  }
  const uint64_t tested_mb = blocks.size() * (kBlockBytes / kMiB);
  // The counters come after the blocks took nearly all memory; without them bad words would go unseen.
  Counters k;
  // Only recorded here, so that the memory figures are sent before the error in every case.
  std::string failure;
  if (!c.check(c.mem_alloc(&k.errors, 4), "error counter") ||
      !c.check(c.mem_alloc(&k.samples, kSampleLimit * sizeof(Sample)), "error samples") ||
      !c.check(c.mem_alloc(&k.per_sm, kSmSlots * 4), "per-SM error counts"))
    failure = "VRAM test could not allocate its " + c.last_error;
  else if (blocks.empty())
    failure = "VRAM test could not run: no block of 256 MiB could be allocated (" +
              std::to_string(free_bytes / kMiB) + " MB free, test target " + std::to_string(target / kMiB) + " MB)";
  {
    JsonWriter w;
    w.begin_object()
        .kv("ev", ev::kVramInfo)
        .kv("free_mb", static_cast<uint64_t>(free_bytes / kMiB))
        .kv("total_mb", static_cast<uint64_t>(total_bytes / kMiB))
        .kv("tested_mb", tested_mb)
        .end();
    emit_line(w);
  }
  if (!failure.empty()) {
    for (cu::DevPtr p : blocks) c.mem_free(p);
    return emit_error(failure);
  }
  const Clock::time_point start = Clock::now();
  // Decimal gigabytes for the rates, unlike max_gb, which counts units of 2^30 bytes: 30 blocks
  // are 8.05 here.
  const double gb = static_cast<double>(blocks.size()) * static_cast<double>(kBlockBytes) / 1e9;
  const uint32_t grid = std::max<uint32_t>(1, c.sm_count) * 8;
  double write_gbps = 0, verify_gbps = 0;
  uint64_t errors = 0;
  std::map<uint32_t, uint64_t> bad;
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (const Pattern& p : kPatterns) {
      // Random patterns get a new seed on each pass, with unsigned wrap-around: 0x01234567 on pass
      // 0 becomes 0x9F5ABF20 on pass 1. The other patterns repeat unchanged.
      const uint32_t seed = p.mode == 0 ? p.value + static_cast<uint32_t>(pass) * 0x9E3779B9u : p.value;
      // The order matters: phase 0 writes, phase 1 checks with mask 0 and invert set, and phase 2
      // checks with all mask bits set and invert clear. Each check works on what the phase before
      // it left in the blocks.
      for (int phase = 0; phase < 3; ++phase) {
        const uint32_t mask = phase == 2 ? 0xFFFFFFFFu : 0u;
        const uint32_t invert = phase == 1 ? 1u : 0u;
        // Both counters must start at zero because report_phase adds up whole phases. The samples
        // need no clearing, as the error count limits how many are read.
        c.fill_words(k.errors, 0, 1);
        c.fill_words(k.per_sm, 0, kSmSlots);
        const Clock::time_point t0 = Clock::now();
        for (size_t b = 0; b < blocks.size(); ++b) {
          // The word offset of the block in the whole test, so that the kernels can tell blocks
          // apart: block 2 starts at 0x8000000.
          const uint64_t base = b * kBlockWords;
          const bool ok = phase == 0 ? c.launch_kernel("kg_mem_write", grid, 256, blocks[b], kBlockWords, base, seed,
                                                       p.mode, mask)
                                     : c.launch_kernel("kg_mem_check", grid, 256, blocks[b], kBlockWords, base, seed,
                                                       p.mode, mask, invert, k.errors, k.samples, kSampleLimit, k.per_sm);
          if (!ok) emit_crash("vram", -1, c.last_error);
        }
        // One wait for all blocks: the time since t0 covers the full tested size, which is what gb
        // / seconds assumes.
        if (!c.check(c.synchronize(), "vram")) emit_crash("vram", -1, c.last_error);
        const double seconds = seconds_since(t0);
        // Guards the division. The result keeps the fastest write phase and the fastest phase 2;
        // phase 1 enters neither rate.
        if (seconds > 0 && gb > 0) {
          if (phase == 0) write_gbps = std::max(write_gbps, gb / seconds);
          if (phase == 2) verify_gbps = std::max(verify_gbps, gb / seconds);
        }
        if (phase > 0) errors += report_phase(c, k, p, pass, bad);
      }
      JsonWriter w;
      w.begin_object()
          .kv("ev", ev::kTick)
          .kv("kind", "vram")
          .kv("pass", pass)
          .kv("pattern", p.name)
          .kv("errors", errors)
          .kv("t", seconds_since(start))
          .end();
      emit_line(w);
    }
  }
  for (cu::DevPtr p : blocks) c.mem_free(p);
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", "vram")
      .kv("tested_mb", tested_mb)
      .kv("passes", passes)
      .kv("errors", errors)
      .kv("write_gbps", write_gbps)
      .kv("verify_gbps", verify_gbps)
      .kv("seconds", seconds_since(start))
      .key("bad");
  write_sm_map(w, bad);
  w.end();
  emit_line(w);
}
