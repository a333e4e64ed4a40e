// RAM test: sizing from the available memory, and faults planted between writing and verifying.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test/tester/worker/system/captured_events.h"
#include "common/json_scan.h"
#include "common/mix.h"
#include "common/text.h"
#include "tester/worker/system/ram_test.h"
#include "tester/worker/system/word_patterns.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

// A fixture tree whose proc/meminfo says what the test needs.
struct ProcRoot {
  std::string dir;
  explicit ProcRoot(const std::string& meminfo) {
    std::string tmpl = testing::TempDir() + "ramroot.XXXXXX";
    dir = mkdtemp(tmpl.data()) ? tmpl : "";
    mkdir((dir + "/proc").c_str(), 0755);
    if (!meminfo.empty()) write_file_atomic(dir + "/proc/meminfo", meminfo);
  }
  ~ProcRoot() {
    std::remove((dir + "/proc/meminfo").c_str());
    rmdir((dir + "/proc").c_str());
    rmdir(dir.c_str());
  }
};

uint64_t seed_of(uint32_t seed, int pass, int u) { return splitmix64(seed + 31u * pass + u); }

RamTestOptions options(const ProcRoot& root, RamHook hook = nullptr, void* ctx = nullptr, int threads = 0) {
  RamTestOptions opt;
  opt.root = root.dir;
  opt.after_write = hook;
  opt.ctx = ctx;
  opt.threads = threads;
  return opt;
}

}  // namespace

TEST(RamSizing, AvailableMemoryFromMeminfo) {
  struct Case {
    const char* meminfo;
    uint64_t want;
  };
  Case cases[] = {
      {"MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n", 8000000ull * 1024},
      {"MemAvailable: 1 kB\n", 1024},
      {"MemTotal: 5 kB\n", 0},                         // no such line
      {"MemAvailable:    lots kB\n", 0},              // not a number
      {"MemAvailable: 99999999999999999999 kB\n", 0},  // does not fit
      {"", 0},                                         // no file at all
  };
  for (const auto& c : cases) {
    ProcRoot root(c.meminfo);
    EXPECT_EQ(available_memory(root.dir), c.want) << c.meminfo;
  }
}

TEST(RamSizing, ChunkCount) {
  struct Case {
    double max_gb;
    uint64_t available;
    uint64_t want;
  };
  Case cases[] = {
      {1, 16 * GiB, 4},                   // as asked
      {0.5, 16 * GiB, 2},
      {0.3, 16 * GiB, 1},                 // rounded down to whole chunks
      {0, 10 * GiB, 28},                  // 70 % of 10 GiB = 7 GiB, less the division remainder
      {100, 10 * GiB, 32},                // capped at 80 % of 10 GiB
      {0, 350 * MiB, 1},                  // target rounds to 0, one chunk still fits under 80 %
      {0, 300 * MiB, 0},                  // one chunk would take more than 80 %
      {5, 300 * MiB, 0},
      {0, 0, 1},                          // unknown: one chunk
      {1, 0, 4},
      {-1, 16 * GiB, 44},                 // not a size: automatic
      {std::nan(""), 16 * GiB, 44},
      {HUGE_VAL, 16 * GiB, 51},           // capped, never wrapped around
      {1e300, 16 * GiB, 51},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ram_chunk_count(c.max_gb, c.available), c.want) << c.max_gb << " " << c.available;
}

TEST(RamSample, ExactText) {
  EXPECT_EQ(ram_sample(3, 33554431, 0xABCDEFull, 0xABCDEEull),
            "chunk 3 word 33554431: expected 0000000000abcdef got 0000000000abcdee (bits 0000000000000001)");
  EXPECT_EQ(ram_sample(0, 0, ~0ull, 0), "chunk 0 word 0: expected ffffffffffffffff got 0000000000000000 (bits ffffffffffffffff)");
}

namespace {

struct Stuck {
  uint64_t chunk, word, value;
};

// Plays a word whose content cannot change: whatever was written, it reads back as `value`.
void stick(void* ctx, uint64_t* const* chunks, size_t count, int, int) {
  auto* s = static_cast<Stuck*>(ctx);
  if (s->chunk < count) chunks[s->chunk][s->word] = s->value;
}

}  // namespace

// A stuck word costs one error in every pattern whose value differs from it, in every pass,
// and each of those errors leaves a sample with the chunk, word and both values.
TEST(RamTest, StuckWordIsCountedEveryPattern) {
  ProcRoot root("MemAvailable: 8388608 kB\n");
  Stuck s{0, 12345, 0x5555555555555555ull};  // word 12345 is odd, so pattern 4 wants 0xAA.. there
  CapturedEvents ev;
  ram_test(2, 7, 0.25, options(root, stick, &s, 2));

  auto info = ev.of("ram_info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], R"({"ev":"ram_info","tested_mb":256,"available_mb":8192})");
  auto ticks = ev.of("ram_tick");
  ASSERT_EQ(ticks.size(), 12u);
  uint64_t want = 0;
  std::vector<std::string> want_samples;
  for (int t = 0; t < 2; ++t) {
    for (int u = 0; u < kRamPatterns; ++u) {
      uint64_t e = pattern_word(u, seed_of(7, t, u), s.word);
      if (e != s.value) {
        ++want;
        want_samples.push_back(ram_sample(0, s.word, e, s.value));
      }
      const std::string& l = ticks[t * kRamPatterns + u];
      EXPECT_EQ(json_number(l, "pass", -1), t + 1) << l;
      EXPECT_EQ(json_number(l, "pattern", -1), u) << l;
      EXPECT_EQ(json_number(l, "errors", -1), static_cast<double>(want)) << l;
    }
  }
  EXPECT_EQ(want, 12u);  // this value matches none of the twelve pattern words at that place
  auto res = ev.of("result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(json_string(res[0], "kind"), "ram");
  EXPECT_EQ(json_number(res[0], "errors", -1), 12);
  EXPECT_EQ(json_number(res[0], "passes", -1), 2);
  std::string samples;
  for (size_t i = 0; i < want_samples.size(); ++i) samples += (i ? ",\"" : "\"") + want_samples[i] + "\"";
  EXPECT_NE(res[0].find("\"samples\":[" + samples + "]}"), std::string::npos) << res[0];
}

// A stuck word that matches one pattern's value there is not an error for that pattern.
TEST(RamTest, StuckWordEqualToAPatternIsNotCounted) {
  ProcRoot root("MemAvailable: 8388608 kB\n");
  Stuck s{0, 1001, 0xAAAAAAAAAAAAAAAAull};  // pattern 4 at an odd word
  CapturedEvents ev;
  ram_test(1, 1, 0.25, options(root, stick, &s));
  auto ticks = ev.of("ram_tick");
  ASSERT_EQ(ticks.size(), 6u);
  EXPECT_EQ(json_number(ticks[3], "errors", -1), 4);
  EXPECT_EQ(json_number(ticks[4], "errors", -1), 4);
  EXPECT_EQ(json_number(ticks[5], "errors", -1), 5);
}

namespace {

// Flips one bit in each of the first `n` words of the last chunk.
void flip_many(void* ctx, uint64_t* const* chunks, size_t count, int, int u) {
  if (u != 2 || count == 0) return;
  size_t n = *static_cast<size_t*>(ctx);
  for (size_t i = 0; i < n; ++i) chunks[count - 1][i * 1000] ^= 1ull << 40;
}

}  // namespace

// Every failing word counts; only the first twenty become samples.
TEST(RamTest, ManyErrorsKeepTwentySamples) {
  ProcRoot root("MemAvailable: 8388608 kB\n");
  size_t n = 500;
  CapturedEvents ev;
  ram_test(1, 1, 0.25, options(root, flip_many, &n, 3));
  auto res = ev.of("result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(json_number(res[0], "errors", -1), 500);
  size_t samples = 0;
  for (size_t at = res[0].find("\"chunk 0 word "); at != std::string::npos; at = res[0].find("\"chunk 0 word ", at + 1))
    ++samples;
  EXPECT_EQ(samples, 20u) << res[0];
  EXPECT_NE(res[0].find("(bits 0000010000000000)"), std::string::npos);
}

// Too little memory for even one chunk under the 80 % line: nothing is mapped, nothing fails.
TEST(RamTest, NoRoomMapsNothing) {
  ProcRoot root("MemAvailable: 204800 kB\n");
  CapturedEvents ev;
  ram_test(1, 1, 0, options(root));
  ASSERT_EQ(ev.of("ram_info").size(), 1u);
  EXPECT_EQ(ev.of("ram_info")[0], R"({"ev":"ram_info","tested_mb":0,"available_mb":200})");
  EXPECT_EQ(ev.of("ram_tick").size(), 6u);
  auto res = ev.of("result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(json_number(res[0], "tested_mb", -1), 0);
  EXPECT_EQ(json_number(res[0], "errors", -1), 0);
  EXPECT_NE(res[0].find(R"("samples":[])"), std::string::npos);
}
