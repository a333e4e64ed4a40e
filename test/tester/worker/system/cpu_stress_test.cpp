/*
 * Checks the CPU load routines from small parts to whole runs: the majority vote over digests, the
 * matrix product, the digests themselves, then cpu_multi_test and cpu_single_test. The run tests
 * that need a wrong result pass a hook that alters digests by thread number, so healthy hardware
 * can play a faulty core. A Capture takes over the event sink while it lives, so it has to exist
 * before the run it observes; the assertions then read the collected JSON lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/json_scan.h"
#include "common/mix.h"
#include "tester/base/emit.h"
#include "tester/worker/system/cpu_stress.h"
#include "tester/worker/system/cpu_work.h"

namespace {

// Collects the events a test routine writes, in order.
struct Capture {
  std::vector<std::string> lines;
  Capture() {
    // The lambda captures nothing and finds its object through ctx. The sink therefore holds this
    // address, and the object must stay in place until its destructor runs.
    set_event_sink([](const std::string& l, void* ctx) { static_cast<Capture*>(ctx)->lines.push_back(l); }, this);
  }
  // Clears the sink instead of restoring an earlier one, so captures must not be nested.
  ~Capture() { set_event_sink(nullptr, nullptr); }
  std::vector<std::string> of(const std::string& ev) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (json_string(l, "ev") == ev) out.push_back(l);
    return out;
  }
};

// Thread 1 computes wrongly, as a defective core would.
uint64_t break_thread_1(int thread, uint64_t d) { return thread == 1 ? d ^ 0x10 : d; }
// Every thread disagrees with every other one.
uint64_t all_differ(int thread, uint64_t d) { return d + static_cast<uint64_t>(thread); }

// Exposes the bits so that floats can be compared exactly: 0.0f and -0.0f count as different here,
// although == calls them equal.
uint32_t f2u(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

TEST(CpuMajority, Rules) {
  using Rows = std::vector<std::vector<uint64_t>>;
  using M = std::map<int32_t, uint32_t>;
  // Each row holds one thread's four digests, and the vote is taken per column. In the
  // three-thread case, thread 1 has 9 where the two others agree on 2 and again where they agree
  // on 4, hence {1, 2}. Two against two is not more than half, so that case blames nobody.
  struct Case {
    const char* name;
    Rows rows;
    // Thread index to number of columns lost; a thread that lost none has no entry.
    M want;
  };
  Case cases[] = {
      {"one thread is its own majority", {{1, 2, 3, 4}}, {}},
      {"two disagreeing threads: no strict majority", {{1, 2, 3, 4}, {1, 2, 3, 5}}, {}},
      {"three threads, one dissenter in two columns", {{1, 2, 3, 4}, {1, 9, 3, 9}, {1, 2, 3, 4}}, {{1, 2}}},
      {"four threads split two and two", {{1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}, {2, 2, 2, 2}}, {}},
      {"different dissenters per column", {{7, 1, 1, 1}, {1, 7, 1, 1}, {1, 1, 1, 1}}, {{0, 1}, {1, 1}}},
      {"no threads", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(majority_mismatches(c.rows), c.want) << c.name;
  EXPECT_EQ(most_common({5, 3, 5, 3}), 3u);  // equal counts: the smallest value
  EXPECT_EQ(most_common({9, 9, 1}), 9u);
}

TEST(CpuWork, ProductMatchesPlainScalarLoops) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  const int n = kGemmN, e = n * n;
  std::vector<float> A(e), B(e), P(e), R(e, 0.0f);
  for (int i = 0; i < e; ++i) {
    A[i] = dist(rng);
    B[i] = dist(rng);
  }
  gemm_product(A.data(), B.data(), P.data());
  // Float addition depends on the order of the terms, so a bit-exact match needs a fixed one: each
  // element of R starts at 0 and takes its terms in ascending k.
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      float a = A[j * n + k];
      for (int c = 0; c < n; ++c) {
        // A fused multiply-add would round once instead of twice and could change the last bit.
        volatile float prod = a * B[k * n + c];  // volatile: a separate multiply, then the add
        R[j * n + c] = R[j * n + c] + prod;
      }
    }
  int diff = 0;
  for (int i = 0; i < e; ++i) diff += f2u(P[i]) != f2u(R[i]);
  EXPECT_EQ(diff, 0);
}

TEST(CpuWork, DigestsAreDeterministic) {
  // No repetition: the digest folds an all-zero product into the seed a.
  for (uint64_t a : {1ull, 99ull}) {
    // An all-zero product leaves only the chaining: one splitmix64 step for every 97th element,
    // starting from a.
    uint64_t h = a;
    for (int e = 0; e < kGemmN * kGemmN; e += 97) h = splitmix64(h);
    EXPECT_EQ(cpu_work("gemm", a, 0), h);
  }
  EXPECT_NE(cpu_work("gemm", 1, 1), cpu_work("gemm", 2, 1));
  EXPECT_EQ(cpu_work("gemm", 5, 2), cpu_work("gemm", 5, 2));
  EXPECT_NE(cpu_work("mix", 1, 0), cpu_work("mix", 2, 0));
  EXPECT_EQ(cpu_work("mix", 3, 10), cpu_work("mix", 3, 10));
  // An unknown kind gives the same digest as "mix".
  EXPECT_EQ(cpu_work("anything", 3, 10), cpu_work("mix", 3, 10));
  EXPECT_NE(cpu_work("mix", 3, 10), cpu_work("mix", 3, 11));
}

TEST(CpuWork, CalibrationGivesAUsableCount) {
  uint32_t reps = calibrate_reps("mix", 20, 40);
  // The count depends on the speed of the machine, so only the lower bound can be asserted.
  EXPECT_GE(reps, 1u);
}

TEST(CpuMulti, DefectiveThreadIsNamedInTicksAndResult) {
  Capture cap;
  CpuTestOptions opt;
  opt.threads = 3;
  opt.hook = break_thread_1;
  opt.reps = 2;
  cpu_multi_test("mix", 1, 0.2, opt);
  auto ticks = cap.of("cpu_tick");
  ASSERT_FALSE(ticks.empty());
  // The hook's XOR changes every digest of thread 1, while threads 0 and 2 agree and form a strict
  // majority. Thread 1 thus loses all four columns in each tick.
  for (const auto& t : ticks) EXPECT_EQ(json_count_map(t, "badcpu"), (std::map<int32_t, uint64_t>{{1, 4}})) << t;
  auto result = cap.of("result");
  ASSERT_EQ(result.size(), 1u);
  double rounds = json_number(result[0], "rounds", -1);
  EXPECT_GE(rounds, 1);
  // Four mismatches per round add up over the run: 5 rounds would give 20, all charged to thread
  // 1.
  EXPECT_EQ(json_number(result[0], "mismatch", -1), 4 * rounds);
  EXPECT_EQ(json_count_map(result[0], "badcpu"), (std::map<int32_t, uint64_t>{{1, static_cast<uint64_t>(4 * rounds)}}));
  EXPECT_EQ(json_string(result[0], "kind"), "cpu_mix");
  // Envelope order of the first events.
  EXPECT_EQ(json_string(cap.lines[0], "ev"), "cpu_info");
  EXPECT_NE(cap.lines[0].find(R"("kind":"mix","cpus":3,"reps":2,"ids":[0,1,2])"), std::string::npos);
}

TEST(CpuMulti, NothingCountedWithoutStrictMajority) {
  // A lone thread is its own majority, and two threads with different digests have none, so
  // neither count may blame a thread.
  for (int threads : {1, 2}) {
    Capture cap;
    CpuTestOptions opt;
    opt.threads = threads;
    opt.hook = all_differ;
    opt.reps = 1;
    cpu_multi_test("gemm", 3, 0.05, opt);
    auto result = cap.of("result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(json_number(result[0], "mismatch", -1), 0) << threads;
    EXPECT_NE(result[0].find(R"("badcpu":{})"), std::string::npos);
  }
}

TEST(CpuMulti, ZeroSecondsRunsNoRound) {
  Capture cap;
  CpuTestOptions opt;
  opt.threads = 2;
  opt.reps = 1;
  cpu_multi_test("mix", 1, 0, opt);
  // Without a round there is no tick, but the result line is still written, with zero counts.
  EXPECT_TRUE(cap.of("cpu_tick").empty());
  auto result = cap.of("result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_NE(result[0].find(R"("rounds":0,"cpus":2,"mismatch":0,"badcpu":{})"), std::string::npos) << result[0];
}

TEST(CpuSingle, EachThreadAloneAgainstTheReference) {
  Capture cap;
  CpuTestOptions opt;
  opt.threads = 3;
  opt.hook = break_thread_1;
  opt.reps = 1;
  // Long enough that each thread runs at least once even on a loaded machine.
  cpu_single_test("mix", 1, -1, 0.5, opt);
  auto starts = cap.of("cpu_iso_start"), isos = cap.of("cpu_iso");
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(isos.size(), 3u);
  for (int id = 0; id < 3; ++id) {
    EXPECT_EQ(json_number(isos[id], "cpu", -1), id);
    double runs = json_number(isos[id], "runs", -1), mism = json_number(isos[id], "mismatch", -1);
    EXPECT_GT(runs, 0);
    // Each thread is compared with the reference and not with its neighbours, so thread 1 fails in
    // every run: 12 runs would mean 12 mismatches.
    EXPECT_EQ(mism, id == 1 ? runs : 0) << isos[id];
  }
  EXPECT_EQ(cap.lines.back(), R"({"ev":"result","kind":"cpu_single_mix","cpus":3})");
}

TEST(CpuSingle, StartIdAndZeroSeconds) {
  {
    Capture cap;
    CpuTestOptions opt;
    opt.threads = 4;
    opt.reps = 1;
    cpu_single_test("gemm", 1, 2, 0, opt);
    auto isos = cap.of("cpu_iso");
    // Starting at id 2 of 4 leaves threads 2 and 3. With zero seconds they still report, with 0
    // runs.
    ASSERT_EQ(isos.size(), 2u);
    EXPECT_EQ(json_number(isos[0], "cpu", -1), 2);
    EXPECT_EQ(json_number(isos[0], "runs", -1), 0);
  }
  {
    Capture cap;
    CpuTestOptions opt;
    opt.threads = 2;
    opt.reps = 1;
    cpu_single_test("mix", 1, 50, 1, opt);
    // Start id 50 lies beyond both threads, so none is started, yet the closing result still
    // appears.
    EXPECT_TRUE(cap.of("cpu_iso_start").empty());
    EXPECT_EQ(cap.lines.back(), R"({"ev":"result","kind":"cpu_single_mix","cpus":2})");
  }
}
