/*
 * Checks how the command lines of the worker and of the tester turn into option structs, without
 * starting a process. Each test parses one long line and compares the fields, then tries single
 * options with unusable values, and ends with flags and edge values. Two kinds of refusal are kept
 * apart: an unknown option sets bad, while a known option with an unusable value leaves a text in
 * error.
 */
#include <gtest/gtest.h>

#include "tester/cli/cli.h"
#include "tester/worker/worker.h"

TEST(WorkerArgs, Parsing) {
  using V = std::vector<std::string>;
  auto p = parse_worker_args(V{"--test", "alu", "--device", "2", "--seconds", "1.5", "--seed", "4000000000",
                              "--from", "7", "--passes", "3", "--max-gb", "0.25", "--path", "/x", "--label", "T"});
  EXPECT_FALSE(p.bad);
  EXPECT_EQ(p.args.test, "alu");
  EXPECT_EQ(p.args.device, 2);
  EXPECT_DOUBLE_EQ(p.args.seconds, 1.5);
  // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits in 32 unsigned bits, so
  // the seed must not pass through an int. The first value that no longer fits, 4294967296, is
  // among the refused ones below.
  EXPECT_EQ(p.args.seed, 4000000000u);
  // --from and --sm fill the same field, which a later check confirms.
  EXPECT_EQ(p.args.sm, 7);
  EXPECT_EQ(p.args.passes, 3);
  EXPECT_DOUBLE_EQ(p.args.max_gb, 0.25);
  EXPECT_EQ(p.args.path, "/x");
  EXPECT_EQ(p.args.label, "T");

  TestArgs defaults;
  EXPECT_EQ(defaults.seconds, 30);
  EXPECT_EQ(defaults.seed, 1u);
  EXPECT_EQ(defaults.sm, -1);

  // A value that is not a number of its kind is refused, never read as 0 or as its leading digits.
  for (const V& bad : {V{"--seconds"}, V{"--device"}, V{"--device", "abc"}, V{"--device", "1x"}, V{"--device", "-1"},
                       V{"--seconds", "5s"}, V{"--seconds", "nan"}, V{"--seconds", "-2"}, V{"--seed", "4294967296"},
                       V{"--from", "-2"}, V{"--passes", "0x10"}, V{"--max-gb", "inf"}}) {
    WorkerOptions w = parse_worker_args(bad);
    // The message has to name the option and open a quote for the value. That holds for an option
    // without a value too, where front() and back() are the same string.
    EXPECT_NE(w.error.find(bad.front() + ": '"), std::string::npos) << bad.back() << ": " << w.error;
  }
  EXPECT_EQ(parse_worker_args(V{"--from", "-1"}).error, "");  // -1: no SM chosen
  // Exponents are accepted for seconds, unlike the hexadecimal 0x10 refused for passes above.
  EXPECT_EQ(parse_worker_args(V{"--seconds", "1e2"}).args.seconds, 100);
  EXPECT_EQ(parse_worker_args(V{"--sm", "5"}).args.sm, parse_worker_args(V{"--from", "5"}).args.sm);
  EXPECT_TRUE(parse_worker_args(V{"--info"}).info);
  EXPECT_TRUE(parse_worker_args(V{"--bogus"}).bad);
  // An empty argument is refused like an unknown option, not skipped.
  EXPECT_TRUE(parse_worker_args(V{""}).bad);
  EXPECT_TRUE(parse_worker_args(V{"-h"}).help);
}

TEST(TesterArgs, Parsing) {
  using V = std::vector<std::string>;
  auto o = parse_tester_args(V{"--port", "9000", "--bind", "0.0.0.0", "--no-browser", "--run", "rapid", "--device", "1",
                               "--stop-temp", "80.5", "--data", "/d", "--report-dir", "/var/lib/node"});
  EXPECT_FALSE(o.bad);
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_FALSE(o.open_browser);
  EXPECT_EQ(o.run, "rapid");
  EXPECT_EQ(o.device, 1);
  EXPECT_DOUBLE_EQ(o.stop_temp, 80.5);
  EXPECT_EQ(o.data_dir, "/d");
  EXPECT_EQ(o.report_dir, "/var/lib/node");
  // Values that cannot be meant are refused, not turned into another port or address.
  for (const V& bad : {V{"--port"}, V{"--port", "99999"}, V{"--port", "-1"}, V{"--port", "abc"}, V{"--port", "80x"},
                       V{"--bind", "abc"}, V{"--bind", ""}, V{"--bind", "localhost"}, V{"--bind", "1.2.3.4.5"},
                       V{"--port", "+80"}, V{"--device", "abc"}, V{"--device", "1x"}, V{"--device", "-1"},
                       V{"--device"}, V{"--stop-temp", "hot"}, V{"--stop-temp", "80C"}, V{"--stop-temp", "nan"}})
    EXPECT_NE(parse_tester_args(bad).error, "") << bad.back();
  EXPECT_EQ(parse_tester_args(V{"--port", "0"}).port, 0);  // the system chooses
  // 65535 is the highest 16-bit port and must still pass.
  EXPECT_EQ(parse_tester_args(V{"--port", "65535"}).error, "");
  EXPECT_TRUE(parse_tester_args(V{"--what"}).bad);
  EXPECT_TRUE(parse_tester_args(V{"--version"}).version);
}
