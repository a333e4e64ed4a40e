// Majority comparison, calibration and the isolation rules.
#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "tester/worker/gpu/sm_majority.h"
#include "tester/worker/gpu/sm_map_json.h"

namespace {

// One group of three replicas with the expected outcome: v[i] is the value computed on SM sm[i],
// and counted, bad and majority are what majority_compare must return, add to the map and write
// out.
struct Replicas {
  uint64_t v[3];
  uint32_t sm[3];
  uint64_t counted;
  BadMap bad;
  uint64_t majority;
};

TEST(Compare, OneGroupCases) {
  const Replicas cases[] = {
      {{7, 7, 7}, {1, 2, 3}, 0, {}, 7},                 // all equal
      {{7, 9, 7}, {1, 2, 3}, 1, {{2, 1}}, 7},           // the odd one is blamed
      {{9, 7, 7}, {4, 2, 3}, 1, {{4, 1}}, 7},
      {{7, 7, 9}, {1, 2, 6}, 1, {{6, 1}}, 7},
      {{1, 2, 3}, {1, 2, 3}, 0, {}, 0},                 // no majority
      {{0, 0, 5}, {1, 1, 5}, 1, {{5, 1}}, 0},           // majority value 0
  };
  for (const Replicas& c : cases) {
    // A fresh map for each case, because majority_compare adds to the map it is given and does not
    // clear it.
    BadMap bad;
    std::vector<uint64_t> majority;
    const uint64_t n = majority_compare(1, {c.v[0], c.v[1], c.v[2]}, {c.sm[0], c.sm[1], c.sm[2]}, bad, &majority);
    EXPECT_EQ(n, c.counted) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    EXPECT_EQ(bad, c.bad);
    ASSERT_EQ(majority.size(), 1u);
    // A group without a majority also yields 0: {1, 2, 3} and {0, 0, 5} both expect 0 here, and
    // only the count and the map tell them apart.
    EXPECT_EQ(majority[0], c.majority);
  }
}

TEST(Compare, ReplicasAreGroupStridedAndBadMapsAccumulate) {
  // Two groups: items 0,2,4 are group 0 and 1,3,5 group 1.
  const std::vector<uint64_t> r = {10, 20, 10, 21, 11, 20};
  // Group 0 reads 10, 10, 11 and blames item 4 on SM 5, whose count goes from 2 to 3. Group 1
  // reads 20, 21, 20 and blames item 3 on SM 3.
  const std::vector<uint32_t> s = {0, 1, 2, 3, 5, 5};
  BadMap bad = {{5, 2}};
  std::vector<uint64_t> m;
  EXPECT_EQ(majority_compare(2, r, s, bad, &m), 2u);
  EXPECT_EQ(bad, (BadMap{{3, 1}, {5, 3}}));
  EXPECT_EQ(m, (std::vector<uint64_t>{10, 20}));
  BadMap none;
  EXPECT_EQ(majority_compare(3, r, s, none, nullptr), 0u) << "fewer results than groups * 3 is not compared";
}

TEST(Calibration, StepsAndStops) {
  struct Case {
    uint32_t iters;
    double ms, stop, target;
    bool done;
    uint32_t next;
  };
  // The iteration count is scaled in place by target / ms, at most sixteenfold and never past
  // 2^20: 120 / 0.1 asks for 1200 times but 16 becomes 256. Once a launch takes longer than stop,
  // the count stays and the step reports done.
  const Case cases[] = {
      {16, 0.1, 72, 120, false, 256},           // fast launch: sixteenfold
      {16, 60, 72, 120, false, 32},             // 120 / 60 = 2
      {16, 73, 72, 120, true, 16},              // slow enough
      {0x100000, 1, 72, 120, true, 0x100000},   // iters above 0xFFFFF
      {0x90000, 1, 72, 120, false, 0x100000},   // capped at 2^20
      {100, 50, 90, 150, false, 300},           // isolation: 150 / 50
      {100, 91, 90, 150, true, 100},
      {16, 0.2, 90, 150, false, 256},
  };
  for (const Case& c : cases) {
    uint32_t iters = c.iters;
    EXPECT_EQ(calibration_step(iters, c.ms, c.stop, c.target), c.done) << c.iters << " " << c.ms;
    EXPECT_EQ(iters, c.next) << c.iters << " " << c.ms;
  }
}

TEST(Isolation, CountsOnlyItemsOfTheTargetSm) {
  // A majority of 0 marks a group without one, so group 1 is counted there and not as a mismatch,
  // though its result is 3.
  const std::vector<uint64_t> majority = {5, 0, 7, 8, 9};
  const std::vector<uint64_t> results = {5, 3, 1, 2, 9};
  const std::vector<uint32_t> sm_of = {4, 4, 4, 2, 4};
  IsolationCount c;
  isolation_compare(5, majority, results, sm_of, 4, c);
  EXPECT_EQ(c.nomajority, 1u);  // group 1
  EXPECT_EQ(c.mismatch, 1u);    // group 2; group 3 ran on SM 2 and is ignored
}

TEST(Isolation, SmNumberOfUndoneItemsIsIgnored) {
  IsolationCount c;
  // Both results differ from their majorities, but 0xFFFFFFFF is not SM 3, so neither item counts.
  isolation_compare(2, {5, 6}, {1, 2}, {0xFFFFFFFFu, 0xFFFFFFFFu}, 3, c);
  EXPECT_EQ(c.mismatch, 0u);
  EXPECT_EQ(c.nomajority, 0u);
}

TEST(BadMap, WrittenWithDecimalKeys) {
  JsonWriter w;
  write_sm_map(w, BadMap{{5, 2}, {12, 1}});
  EXPECT_EQ(w.text(), "{\"5\":2,\"12\":1}");
  JsonWriter e;
  write_sm_map(e, BadMap{});
  EXPECT_EQ(e.text(), "{}");
}

}  // namespace
