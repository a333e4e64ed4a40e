// The VRAM, PCIe and performance tests against the simulated driver, with its memory and link
// faults and its modelled rates.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/json_scan.h"
#include "common/mix.h"
#include "test/tester/worker/gpu/worker_run.h"

namespace {

const char* const kPatternNames[] = {"random", "0xAAAAAAAA", "0x00000000", "walking-1", "walking-0", "address", "random-2"};

size_t count_of(const std::string& line, const std::string& what) {
  size_t n = 0;
  for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + 1)) ++n;
  return n;
}

uint64_t map_total(const std::string& line, const char* key) {
  uint64_t total = 0;
  for (const auto& [sm, n] : json_count_map(line, key)) total += n;
  return total;
}

TEST(WorkerVram, OneGigabyteOfAHealthyCard) {
  WorkerRun r = run_worker({"--test", "vram", "--max-gb", "1"}, {{"KOVRA_SIM_VRAM_MB", "7168"}}, 400);
  EXPECT_EQ(r.code, 0);
  const auto info = events(r, "vram_info");
  ASSERT_EQ(info.size(), 1u) << dump(r);
  EXPECT_EQ(info[0], "{\"ev\":\"vram_info\",\"free_mb\":7168,\"total_mb\":7168,\"tested_mb\":1024}");
  const auto ticks = events(r, "tick");
  ASSERT_EQ(ticks.size(), 7u) << dump(r);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(json_string(ticks[i], "kind"), "vram");
    EXPECT_EQ(json_string(ticks[i], "pattern"), kPatternNames[i]);
    EXPECT_EQ(json_number(ticks[i], "pass", -1), 0);
    EXPECT_EQ(json_number(ticks[i], "errors", -1), 0);
  }
  EXPECT_TRUE(events(r, "memerr").empty());
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(json_number(result[0], "tested_mb", -1), 1024);
  EXPECT_EQ(json_number(result[0], "passes", -1), 1);
  EXPECT_EQ(json_number(result[0], "errors", -1), 0);
  EXPECT_GT(json_number(result[0], "write_gbps", 0), 0);
  EXPECT_GT(json_number(result[0], "verify_gbps", 0), 0);
  EXPECT_TRUE(json_count_map(result[0], "bad").empty());
  EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
}

// A bit stuck at 0 in word 12345 of the first block: every pattern expects a 1 there in exactly
// one of its two checks. Two passes: the random patterns expect new words in the second.
TEST(WorkerVram, StuckBitIsFoundSevenTimesAPassByTheSmThatReadIt) {
  WorkerRun r = run_worker({"--test", "vram", "--max-gb", "0.25", "--passes", "2"}, {{"KOVRA_SIM_STUCK", "0:12345:3:0"}}, 300);
  EXPECT_EQ(r.code, 0);
  const auto errs = events(r, "memerr");
  ASSERT_EQ(errs.size(), 14u) << dump(r);
  std::map<std::string, std::vector<uint64_t>> exp_of;  // pattern -> expected word per pass
  std::map<int, uint64_t> bad;
  for (size_t i = 0; i < errs.size(); ++i) {
    const std::string& e = errs[i];
    EXPECT_EQ(json_string(e, "pattern"), kPatternNames[i % 7]) << e;
    EXPECT_EQ(json_number(e, "pass", -1), static_cast<double>(i / 7)) << e;
    EXPECT_EQ(json_number(e, "n", -1), 1) << e;
    EXPECT_EQ(count_of(e, "\"addr_mb\""), 1u) << e;
    EXPECT_NEAR(json_number(e, "addr_mb", -1), 12345 * 4 / 1048576.0, 0.005) << e;
    EXPECT_EQ(json_number(e, "byte", -1), 12345 * 4) << e;
    EXPECT_EQ(json_number(e, "bits", -1), 8) << e;
    const auto sms = json_count_map(e, "sm");
    ASSERT_EQ(sms.size(), 1u) << e;
    // The sample's SM (the first "sm" key is inside the sample) is the one the count names.
    const size_t at = e.find("\"sm\":", e.find("\"samples\""));
    EXPECT_EQ(std::stoi(e.substr(at + 5)), sms.begin()->first) << e;
    bad[sms.begin()->first] += 1;
    exp_of[json_string(e, "pattern")].push_back(static_cast<uint64_t>(json_number(e, "exp", -1)));
  }
  // The random pattern's word changes between passes, the fixed ones repeat (a phase-2 finding
  // expects the inverse).
  const uint32_t s0 = 0x01234567u, s1 = 0x01234567u + 0x9E3779B9u;
  const uint32_t w0 = lowbias32(12345u ^ s0), w1 = lowbias32(12345u ^ s1);
  auto is_word = [](uint64_t exp, uint32_t w) { return exp == w || exp == static_cast<uint32_t>(~w); };
  EXPECT_TRUE(is_word(exp_of["random"][0], w0)) << exp_of["random"][0];
  EXPECT_TRUE(is_word(exp_of["random"][1], w1)) << exp_of["random"][1];
  EXPECT_EQ(exp_of["0xAAAAAAAA"][0], exp_of["0xAAAAAAAA"][1]);
  const auto ticks = events(r, "tick");
  ASSERT_EQ(ticks.size(), 14u);
  EXPECT_EQ(json_number(ticks[6], "errors", -1), 7);
  EXPECT_EQ(json_number(ticks[13], "errors", -1), 14);
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(json_number(result[0], "errors", -1), 14);
  EXPECT_EQ(json_number(result[0], "passes", -1), 2);
  std::map<int, uint64_t> total;
  for (const auto& [sm, n] : json_count_map(result[0], "bad")) total[sm] = n;
  EXPECT_EQ(total, bad);
}

TEST(WorkerVram, ThreeHundredBadWordsInOnePhase) {
  WorkerRun r = run_worker({"--test", "vram", "--max-gb", "0.25"}, {{"KOVRA_SIM_STUCK", "0:1000:3:0:300"}}, 300);
  EXPECT_EQ(r.code, 0);
  bool seen = false;
  for (const std::string& e : events(r, "memerr")) {
    if (json_string(e, "pattern") != "0xAAAAAAAA") continue;
    seen = true;
    EXPECT_EQ(json_number(e, "n", -1), 300) << e;
    EXPECT_EQ(count_of(e, "\"addr_mb\""), 32u) << e;
    EXPECT_EQ(map_total(e, "sm"), 300u) << e;
    // Words 1000 to 1299 all lie below 0.005 MB: only the byte offset tells them apart.
    std::set<uint64_t> bytes;
    for (size_t at = e.find("\"byte\":"); at != std::string::npos; at = e.find("\"byte\":", at + 1)) {
      const uint64_t b = std::stoull(e.substr(at + 7));
      EXPECT_GE(b, 4000u) << e;
      EXPECT_LT(b, 4000u + 300 * 4) << e;
      EXPECT_EQ(b % 4, 0u) << e;
      bytes.insert(b);
    }
    EXPECT_EQ(bytes.size(), 32u) << e;
  }
  EXPECT_TRUE(seen) << dump(r);
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(map_total(result[0], "bad"), static_cast<uint64_t>(json_number(result[0], "errors", -1)));
}

// A VRAM test that could not test anything, or could not count what it found, did not run: it
// reports why instead of a clean result.
TEST(WorkerVram, NothingTestedOrNoCountersIsAnErrorNotAPass) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    std::string error;
  } cases[] = {
      {"too little free memory", {"--max-gb", "0"}, {{"KOVRA_SIM_VRAM_MB", "600"}},
       "VRAM test could not run: no block of 256 MiB could be allocated (600 MB free, test target 216 MB)"},
      {"no single block fits", {"--max-gb", "0"}, {{"KOVRA_SIM_MAX_ALLOC_MB", "200"}},
       "VRAM test could not run: no block of 256 MiB could be allocated (8192 MB free, test target 7808 MB)"},
      {"the error counter", {"--max-gb", "0.25"}, {{"KOVRA_SIM_FAIL", "alloc:2"}},
       "VRAM test could not allocate its error counter: out of memory (2)"},
      {"the per-SM counts", {"--max-gb", "0.25"}, {{"KOVRA_SIM_FAIL", "alloc:4"}},
       "VRAM test could not allocate its per-SM error counts: out of memory (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--test", "vram"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    WorkerRun r = run_worker(args, c.env);
    EXPECT_EQ(r.code, 0);
    const auto errors = events(r, "error");
    ASSERT_EQ(errors.size(), 1u) << dump(r);
    EXPECT_EQ(json_string(errors[0], "msg"), c.error);
    EXPECT_TRUE(events(r, "result").empty()) << dump(r);
    EXPECT_TRUE(events(r, "tick").empty()) << dump(r);
    EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
  }
}

TEST(WorkerVram, FailedCheckLaunchIsAVramCrash) {
  WorkerRun r = run_worker({"--test", "vram", "--max-gb", "0.25"}, {{"KOVRA_SIM_FAIL", "sync:kg_mem_check"}});
  EXPECT_EQ(r.code, 3);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "{\"ev\":\"crash\",\"kind\":\"vram\",\"target\":-1,\"msg\":\"vram: unspecified launch failure (719)\"}");
}

TEST(WorkerPcie, ThreeRoundsBestSpeeds) {
  WorkerRun r = run_worker({"--test", "pcie", "--passes", "3"});
  EXPECT_EQ(r.code, 0);
  const auto ticks = events(r, "tick");
  ASSERT_EQ(ticks.size(), 3u) << dump(r);
  double h2d = 0, d2h = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(json_number(ticks[i], "round", -1), i);
    EXPECT_EQ(json_number(ticks[i], "errors", -1), 0);
    EXPECT_GE(json_number(ticks[i], "h2d_gbps", 0), h2d);
    h2d = json_number(ticks[i], "h2d_gbps", 0);
    d2h = json_number(ticks[i], "d2h_gbps", 0);
  }
  EXPECT_GT(h2d, 0);
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(json_number(result[0], "h2d_gbps", -1), h2d);
  EXPECT_EQ(json_number(result[0], "d2h_gbps", -1), d2h);
  EXPECT_EQ(json_number(result[0], "errors", -1), 0);
}

TEST(WorkerPcie, CorruptedAndSkippedTransfersAreCounted) {
  // Two flipped bits in every copy: two copies a round, two rounds.
  WorkerRun flips = run_worker({"--test", "pcie", "--passes", "2"}, {{"KOVRA_SIM_PCIE_FLIPS", "2"}});
  auto result = events(flips, "result");
  ASSERT_EQ(result.size(), 1u) << dump(flips);
  EXPECT_EQ(json_number(result[0], "errors", -1), 8);
  // The second read-back does nothing: the zeroed first 4096 bytes are 1024 wrong words.
  WorkerRun skipped = run_worker({"--test", "pcie", "--passes", "3"}, {{"KOVRA_SIM_SKIP_DTOH", "2"}});
  const auto ticks = events(skipped, "tick");
  ASSERT_EQ(ticks.size(), 3u) << dump(skipped);
  EXPECT_EQ(json_number(ticks[0], "errors", -1), 0);
  EXPECT_EQ(json_number(ticks[1], "errors", -1), 1024);
  EXPECT_EQ(json_number(ticks[2], "errors", -1), 1024);
}

// A copy that did nothing takes no time: its round is no measurement of the link. Speeds come
// only from rounds whose data verified, and none is above what a link can carry.
TEST(WorkerPcie, SpeedsOnlyFromRoundsThatVerified) {
  WorkerRun skipped = run_worker({"--test", "pcie", "--passes", "2"}, {{"KOVRA_SIM_SKIP_DTOH", "2"}});
  auto result = events(skipped, "result");
  ASSERT_EQ(result.size(), 1u) << dump(skipped);
  EXPECT_GT(json_number(result[0], "d2h_gbps", -1), 0) << result[0];
  EXPECT_LT(json_number(result[0], "d2h_gbps", -1), 1000) << result[0];
  const auto ticks = events(skipped, "tick");
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(json_number(ticks[1], "d2h_gbps", -2), json_number(ticks[0], "d2h_gbps", -3)) << "round 1 did not count";
  // No round verified: not measured (-1), never a speed.
  WorkerRun none = run_worker({"--test", "pcie", "--passes", "1"}, {{"KOVRA_SIM_SKIP_DTOH", "1"}});
  result = events(none, "result");
  ASSERT_EQ(result.size(), 1u) << dump(none);
  EXPECT_EQ(json_number(result[0], "h2d_gbps", 0), -1) << result[0];
  EXPECT_EQ(json_number(result[0], "d2h_gbps", 0), -1) << result[0];
  EXPECT_EQ(json_number(result[0], "errors", 0), 1024) << result[0];
}

TEST(WorkerPcie, RefusedPinnedMemoryIsAnError) {
  WorkerRun r = run_worker({"--test", "pcie"}, {{"KOVRA_SIM_FAIL", "pinned"}});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 3u) << dump(r);
  EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"pinned alloc: out of memory (2)\"}");
  EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
}

// The simulator sleeps for work / rate, so the measured rates are the configured ones (a loaded
// machine only makes a run slower, never faster).
TEST(WorkerPerf, ReportsTheModelledRates) {
  const Env rates = {{"KOVRA_SIM_PERF", "fp32=4,fp64=0.25,int32=2,tensor=16,copy=200"}};
  WorkerRun r = run_worker({"--test", "perf"}, rates, 200);
  EXPECT_EQ(r.code, 0);
  const auto perf = events(r, "perf");
  ASSERT_EQ(perf.size(), 5u) << dump(r);
  const std::pair<const char*, double> want[] = {
      {"kg_perf_fp32", 4}, {"kg_perf_fp64", 0.25}, {"kg_perf_int32", 2}, {"kg_perf_tensor", 16}, {"vram_bandwidth", 200}};
  const char* units[] = {"TFLOPS", "TFLOPS", "TIOPS", "TFLOPS", "GB/s"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(json_string(perf[i], "name"), want[i].first);
    EXPECT_EQ(json_string(perf[i], "unit"), units[i]);
    const double v = json_number(perf[i], "value", -1);
    EXPECT_LE(v, want[i].second * 1.01) << perf[i];
    // A loaded machine only stretches the modelled sleeps; a miscounted formula is off by 2x or more.
    EXPECT_GE(v, want[i].second * 0.6) << perf[i];
  }
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(json_number(result[0], "fp32_tflops", -1), json_number(perf[0], "value", -2));
  EXPECT_EQ(json_number(result[0], "tensor_fp16_tflops", -1), json_number(perf[3], "value", -2));
  EXPECT_EQ(json_number(result[0], "vram_gbps", -1), json_number(perf[4], "value", -2));
}

// A one-SM card finishes the first dozen runs too fast for any to count: the work keeps growing
// until one does. A rate no run could time is not measured (-1 with the reason), never 0.
TEST(WorkerPerf, SmallCardIsMeasuredAndAnUntimeableRateIsNotZero) {
  WorkerRun small = run_worker({"--test", "perf"}, {{"KOVRA_SIM_SMS", "1"}, {"KOVRA_SIM_VRAM_MB", "1536"}}, 200);
  auto perf = events(small, "perf");
  ASSERT_EQ(perf.size(), 4u) << dump(small);
  EXPECT_EQ(json_string(perf[0], "name"), "kg_perf_fp32");
  EXPECT_LE(json_number(perf[0], "value", -1), 20 * 1.01) << perf[0];
  EXPECT_GE(json_number(perf[0], "value", -1), 20 * 0.6) << perf[0];

  // A rate too fast to time is reported as not measured, never as 0. A loaded machine can stall one
  // of the short runs past the threshold, which then counts as a real (positive) rate: try again.
  bool untimed = false;
  for (int attempt = 0; attempt < 3 && !untimed; ++attempt) {
    WorkerRun fast = run_worker({"--test", "perf"},
                                {{"KOVRA_SIM_SMS", "1"}, {"KOVRA_SIM_VRAM_MB", "1536"}, {"KOVRA_SIM_PERF", "fp32=1000000"}},
                                200);
    perf = events(fast, "perf");
    ASSERT_EQ(perf.size(), 4u) << dump(fast);
    const auto result = events(fast, "result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_GT(json_number(result[0], "fp64_tflops", 0), 0);
    const double fp32 = json_number(result[0], "fp32_tflops", 0);
    EXPECT_TRUE(fp32 == -1 || fp32 > 0) << result[0];
    if (fp32 != -1) continue;
    untimed = true;
    EXPECT_EQ(perf[0], "{\"ev\":\"perf\",\"name\":\"kg_perf_fp32\",\"value\":-1,\"unit\":\"TFLOPS\",\"msg\":\"not measured: "
                       "every run ended within 0.05 s\"}");
  }
  EXPECT_TRUE(untimed) << "every attempt timed a rate no run could measure";
}

TEST(WorkerPerf, NoTensorCoresAndNoRoomForTheCopy) {
  WorkerRun r = run_worker({"--test", "perf"}, {{"KOVRA_SIM_CC", "6.1"}, {"KOVRA_SIM_VRAM_MB", "1536"}}, 200);
  EXPECT_EQ(r.code, 0);
  const auto perf = events(r, "perf");
  ASSERT_EQ(perf.size(), 3u) << dump(r);
  for (const std::string& p : perf) EXPECT_NE(json_string(p, "name"), "kg_perf_tensor");
  const auto result = events(r, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(json_number(result[0], "tensor_fp16_tflops", 0), -1);
  EXPECT_EQ(json_number(result[0], "vram_gbps", 0), -1);
  EXPECT_GT(json_number(result[0], "fp64_tflops", 0), 0);
}

}  // namespace
