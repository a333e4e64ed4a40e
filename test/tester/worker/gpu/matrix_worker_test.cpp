// The matrix SM tests (tensor, gemm, gemma, sgemm) against the simulated card: the operand buffer
// and its allocation retry, consistency and isolation on a healthy card and on one with a faulty
// SM, and the cards that lack the kernels.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/json_scan.h"
#include "test/tester/worker/gpu/worker_run.h"

namespace {

// Six SMs (SM 5 is the one made faulty) and the least memory that holds the smallest operand
// buffer (512 MiB): the simulator runs every kernel on the CPU, so the card is kept small.
const Env kCard = {{"KOVRA_SIM_SMS", "6"}, {"KOVRA_SIM_VRAM_MB", "640"}};
constexpr int kSms = 6;
constexpr int kBadSm = 5;

Env card_with(const Env& more) {
  Env env = kCard;
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

struct MatrixTest {
  std::string test;
  bool operand_buffer;  // allocates the large buffer and says its size in "gemm_info"
};

void PrintTo(const MatrixTest& m, std::ostream* os) { *os << m.test; }

std::string test_name(const testing::TestParamInfo<MatrixTest>& info) { return info.param.test; }

class MatrixWorker : public testing::TestWithParam<MatrixTest> {};

// The events every matrix test opens with on this card: start, then the buffer it filled.
void expect_prologue(const WorkerRun& r, const MatrixTest& m) {
  ASSERT_GE(r.lines.size(), 2u) << dump(r);
  EXPECT_EQ(json_string(r.lines[0], "ev"), "start") << r.lines[0];
  EXPECT_EQ(json_number(r.lines[0], "sms", -1), kSms) << r.lines[0];
  const auto info = events(r, "gemm_info");
  if (m.operand_buffer) {
    ASSERT_EQ(info.size(), 1u) << dump(r);
    EXPECT_EQ(info[0], "{\"ev\":\"gemm_info\",\"buffer_mb\":512}");
  } else {
    EXPECT_TRUE(info.empty()) << dump(r);
  }
  EXPECT_TRUE(events(r, "error").empty()) << dump(r);
}

TEST_P(MatrixWorker, HealthyCardRunsOnEverySm) {
  const MatrixTest& m = GetParam();
  WorkerRun r = run_worker({"--test", m.test, "--seconds", "0.5"}, kCard, 300);
  EXPECT_EQ(r.code, 0) << dump(r);
  expect_prologue(r, m);
  const auto results = events(r, "result");
  ASSERT_EQ(results.size(), 1u) << dump(r);
  const std::string& res = results[0];
  EXPECT_EQ(json_string(res, "kind"), m.test);
  EXPECT_EQ(json_number(res, "sms_seen", -1), kSms) << res;
  EXPECT_GE(json_number(res, "launches", 0), 1) << res;
  EXPECT_GE(json_number(res, "iters", 0), 1) << res;
  EXPECT_GT(json_number(res, "items", 0), 0) << res;
  EXPECT_EQ(json_number(res, "mismatch", -1), 0) << res;
  EXPECT_TRUE(json_count_map(res, "bad").empty()) << res;
  for (const std::string& t : events(r, "tick")) EXPECT_TRUE(json_count_map(t, "bad").empty()) << t;
  EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
}

TEST_P(MatrixWorker, FaultySmIsNamedInEveryTickAndTheResult) {
  const MatrixTest& m = GetParam();
  WorkerRun r = run_worker({"--test", m.test, "--seconds", "0.5"}, card_with({{"KOVRA_SIM_BAD_SM", "5"}}), 300);
  EXPECT_EQ(r.code, 0) << dump(r);
  expect_prologue(r, m);
  const auto ticks = events(r, "tick");
  const auto results = events(r, "result");
  ASSERT_GE(ticks.size(), 1u) << "a launch with disagreements is reported at once\n" << dump(r);
  ASSERT_EQ(results.size(), 1u) << dump(r);
  uint64_t ticked = 0;
  for (const std::string& t : ticks) {
    EXPECT_EQ(json_string(t, "kind"), m.test) << t;
    const auto bad = json_count_map(t, "bad");
    ASSERT_EQ(bad.size(), 1u) << t;
    EXPECT_EQ(bad.begin()->first, kBadSm) << t;
    EXPECT_GT(bad.begin()->second, 0u) << t;
    ticked += bad.begin()->second;
  }
  const std::string& res = results[0];
  EXPECT_EQ(json_number(res, "sms_seen", -1), kSms) << "the faulty SM still takes its share\n" << res;
  const auto bad = json_count_map(res, "bad");
  ASSERT_EQ(bad.size(), 1u) << res;
  EXPECT_EQ(bad.begin()->first, kBadSm) << res;
  EXPECT_EQ(static_cast<double>(bad.begin()->second), json_number(res, "mismatch", -1)) << res;
  EXPECT_EQ(bad.begin()->second, ticked) << "every launch found the SM, so every launch ticked\n" << dump(r);
}

TEST_P(MatrixWorker, IsolationNamesTheFaultySm) {
  const MatrixTest& m = GetParam();
  WorkerRun r = run_worker({"--test", "isolate_" + m.test, "--seconds", "0.05"}, card_with({{"KOVRA_SIM_BAD_SM", "5"}}),
                           300);
  EXPECT_EQ(r.code, 0) << dump(r);
  expect_prologue(r, m);
  const auto sms = events(r, "sms");
  ASSERT_EQ(sms.size(), 1u) << dump(r);
  EXPECT_EQ(sms[0], "{\"ev\":\"sms\",\"ids\":[0,1,2,3,4,5]}");
  const auto starts = events(r, "iso_start");
  const auto isos = events(r, "iso");
  ASSERT_EQ(starts.size(), size_t(kSms)) << dump(r);
  ASSERT_EQ(isos.size(), size_t(kSms)) << dump(r);
  for (int s = 0; s < kSms; ++s) {
    SCOPED_TRACE(isos[s]);
    EXPECT_EQ(json_string(starts[s], "kind"), m.test);
    EXPECT_EQ(json_number(starts[s], "sm", -1), s);
    EXPECT_EQ(json_string(isos[s], "kind"), m.test);
    EXPECT_EQ(json_number(isos[s], "sm", -1), s);
    EXPECT_GE(json_number(isos[s], "launches", 0), 1);
    if (s == kBadSm) {
      EXPECT_GT(json_number(isos[s], "mismatch", 0), 0);
    } else {
      EXPECT_EQ(json_number(isos[s], "mismatch", -1), 0);
    }
    for (const auto& [sm, n] : json_count_map(isos[s], "bad")) EXPECT_EQ(sm, kBadSm);
  }
  const auto results = events(r, "result");
  ASSERT_EQ(results.size(), 1u) << dump(r);
  EXPECT_EQ(results[0], "{\"ev\":\"result\",\"kind\":\"isolate_" + m.test + "\"}");
  EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
}

INSTANTIATE_TEST_SUITE_P(Kernels, MatrixWorker,
                         testing::Values(MatrixTest{"tensor", false}, MatrixTest{"gemm", true},
                                         MatrixTest{"gemma", true}, MatrixTest{"sgemm", true}),
                         test_name);

// Which matrix tests a card runs follows its compute capability: the tensor-core kernels need 7,
// the asynchronous copies 8; the FP32 product runs everywhere. A Turing card (7.5) must run gemm,
// which its plans take in place of gemma.
TEST(MatrixSupport, FollowsTheComputeCapability) {
  struct Case {
    std::string test, cc;
    bool runs;
  };
  const Case cases[] = {
      {"gemma", "7.5", false},          {"isolate_gemma", "7.5", false}, {"tensor", "6.1", false},
      {"isolate_tensor", "6.1", false}, {"gemm", "6.1", false},          {"gemma", "6.1", false},
      {"gemm", "7.5", true},            {"tensor", "7.5", true},         {"sgemm", "6.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test + " on " + c.cc);
    WorkerRun r = run_worker({"--test", c.test, "--seconds", "0"}, card_with({{"KOVRA_SIM_CC", c.cc}}), 300);
    EXPECT_EQ(r.code, 0) << dump(r);
    ASSERT_GE(r.lines.size(), 3u) << dump(r);
    EXPECT_EQ(json_string(r.lines[0], "cc"), c.cc);
    const std::string suffix = c.test.rfind("isolate_", 0) == 0 ? c.test.substr(8) : c.test;
    if (!c.runs) {
      ASSERT_EQ(r.lines.size(), 3u) << dump(r);
      EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"test " + suffix + " not supported on this GPU\"}");
      EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
      continue;
    }
    EXPECT_TRUE(events(r, "error").empty()) << dump(r);
    const auto results = events(r, "result");
    ASSERT_EQ(results.size(), 1u) << dump(r);
    EXPECT_EQ(json_string(results[0], "kind"), c.test);
    EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
  }
}

// The operand buffer takes 60 % of the free memory, rounded down to 64 MiB, at least 512 MiB.
// When one block that large is refused, the size is halved until it fits; a refused size of
// 512 MiB or less ends the test with an error.
// Resident blocks follow the registers ptxas gives each architecture: on sm_120 kg_tensor takes
// 56 registers a thread, so four blocks fit where sm_86's 40 let six.
TEST(MatrixSupport, OccupancyFollowsTheRegistersOfEachArchitecture) {
  const std::pair<const char*, int> cases[] = {{"8.6", 6}, {"12.0", 4}};
  constexpr int sms = 2;
  for (const auto& [cc, blocks] : cases) {
    SCOPED_TRACE(cc);
    WorkerRun r = run_worker({"--test", "tensor", "--seconds", "0.05"},
                             {{"KOVRA_SIM_SMS", std::to_string(sms)}, {"KOVRA_SIM_VRAM_MB", "640"}, {"KOVRA_SIM_CC", cc}}, 300);
    EXPECT_EQ(r.code, 0) << dump(r);
    const auto results = events(r, "result");
    ASSERT_EQ(results.size(), 1u) << dump(r);
    const double launches = json_number(results[0], "launches", 0);
    ASSERT_GE(launches, 1) << results[0];
    // Three replicas of one item per resident block of every SM.
    EXPECT_EQ(json_number(results[0], "items", 0) / launches, 3.0 * sms * blocks) << results[0];
  }
}

TEST(MatrixOperands, BufferIsHalvedUntilOneBlockFits) {
  struct Case {
    const char* name;
    Env env;
    int buffer_mb;  // -1: the test reports that memory is short
  };
  const Case cases[] = {
      {"60 % of 1000 MiB, rounded down", {{"KOVRA_SIM_VRAM_MB", "1000"}}, 576},
      {"576 MiB refused, half taken",
       {{"KOVRA_SIM_VRAM_MB", "1000"}, {"KOVRA_SIM_MAX_ALLOC_MB", "560"}},
       288},
      {"half refused too, below the floor",
       {{"KOVRA_SIM_VRAM_MB", "1000"}, {"KOVRA_SIM_MAX_ALLOC_MB", "200"}},
       -1},
      {"raised to the floor", {{"KOVRA_SIM_VRAM_MB", "600"}}, 512},
      {"the floor refused: no halving below it",
       {{"KOVRA_SIM_VRAM_MB", "600"}, {"KOVRA_SIM_MAX_ALLOC_MB", "500"}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env.push_back({"KOVRA_SIM_SMS", "2"});
    WorkerRun r = run_worker({"--test", "sgemm", "--seconds", "0"}, env, 300);
    EXPECT_EQ(r.code, 0) << dump(r);
    const auto info = events(r, "gemm_info");
    const auto errors = events(r, "error");
    if (c.buffer_mb < 0) {
      EXPECT_TRUE(info.empty()) << dump(r);
      ASSERT_EQ(r.lines.size(), 3u) << dump(r);
      EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"not enough free video memory\"}");
      EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
      continue;
    }
    EXPECT_TRUE(errors.empty()) << dump(r);
    ASSERT_EQ(info.size(), 1u) << dump(r);
    EXPECT_EQ(info[0], "{\"ev\":\"gemm_info\",\"buffer_mb\":" + std::to_string(c.buffer_mb) + "}");
    EXPECT_EQ(events(r, "result").size(), 1u) << dump(r);
  }
}

}  // namespace
