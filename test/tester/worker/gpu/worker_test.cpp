// kovra-gpu worker runs against the simulated driver (and against no driver at all).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/json_scan.h"
#include "tester/base/child.h"
#include "tester/coremap/kernel_log.h"
#include "tester/coremap/xid.h"
#include "test/tester/worker/gpu/worker_run.h"

namespace {

TEST(WorkerNoDriver, InfoAndTest) {
  // Replaces the simulator path that set_env puts in first, so no library can be loaded.
  const Env none = {{"KOVRA_CUDA_LIB", "/nonexistent/libcuda.so.1"}};
  WorkerRun info = run_worker({"--info"}, none);
  // For --info a missing driver is a valid answer and exits with 0, while a test that cannot begin
  // exits with 2.
  EXPECT_EQ(info.code, 0);
  ASSERT_EQ(info.lines.size(), 1u);
  EXPECT_EQ(info.lines[0], "{\"ev\":\"info\",\"cuda\":false,\"error\":\"NVIDIA driver (CUDA) not found\"}");
  WorkerRun alu = run_worker({"--test", "alu"}, none);
  EXPECT_EQ(alu.code, 2);
  // The error stands alone: the run stopped before its start event, and no end event follows.
  ASSERT_EQ(alu.lines.size(), 1u);
  EXPECT_EQ(alu.lines[0], "{\"ev\":\"error\",\"msg\":\"NVIDIA driver (CUDA) not found\"}");
}

// A driver that is there but does not start says why, with the driver's code; only a missing
// library keeps the "not found" text.
TEST(WorkerNoDriver, FailedStartNamesTheDriversError) {
  // Each pair is the failure setting and the text it must produce. The number after "init:" is the
  // code the simulated driver returns at start, and it reappears in brackets at the end of the
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"init:100", "NVIDIA driver (CUDA) could not start: no CUDA-capable device is detected (100)"},
      {"init:803",
       "NVIDIA driver (CUDA) could not start: system has unsupported display driver / cuda driver combination (803)"},
      {"init:999", "NVIDIA driver (CUDA) could not start: unknown error (999)"},
  };
  for (const auto& [fail, text] : cases) {
    SCOPED_TRACE(fail);
    WorkerRun info = run_worker({"--info"}, {{"KOVRA_SIM_FAIL", fail}});
    ASSERT_EQ(info.lines.size(), 1u) << dump(info);
    EXPECT_EQ(info.lines[0], std::string("{\"ev\":\"info\",\"cuda\":false,\"error\":\"") + text + "\"}");
    WorkerRun alu = run_worker({"--test", "alu"}, {{"KOVRA_SIM_FAIL", fail}});
    EXPECT_EQ(alu.code, 2);
    ASSERT_EQ(alu.lines.size(), 1u) << dump(alu);
    EXPECT_EQ(json_string(alu.lines[0], "msg"), text);
  }
}

// Two cards on bus 1 of two PCI domains: the domain is part of the card's address when it is not 0.
TEST(WorkerInfo, BusNamesTheDomainWhenItIsNotZero) {
  // One domain:bus pair for each card: "0:1" must print as 01:00.0 and "1:1" as 0001:01:00.0.
  WorkerRun r = run_worker({"--info"}, {{"KOVRA_SIM_GPUS", "2"}, {"KOVRA_SIM_PCI", "0:1,1:1"}});
  ASSERT_EQ(r.lines.size(), 1u) << dump(r);
  EXPECT_NE(r.lines[0].find("\"index\":0,"), std::string::npos);
  // The opening quote matters: without it, 01:00.0 would also be found inside 0001:01:00.0 and the
  // check would prove nothing about card 0.
  EXPECT_NE(r.lines[0].find("\"bus\":\"01:00.0\"}"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[0].find("\"bus\":\"0001:01:00.0\"}"), std::string::npos) << r.lines[0];
}

TEST(WorkerInfo, ListsSimulatedCards) {
  WorkerRun r = run_worker({"--info"}, {{"KOVRA_SIM_GPUS", "2"}});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  // The whole line is compared, so field order counts too. It also pins simulator defaults that
  // other tests rely on, such as eight SMs and cc 8.6.
  EXPECT_EQ(r.lines[0],
            "{\"ev\":\"info\",\"cuda\":true,\"cuda_version\":\"12.2\",\"gpus\":["
            "{\"index\":0,\"name\":\"Kovra Simulated GPU\",\"vram_mb\":8192,\"sms\":8,\"cc\":\"8.6\","
            "\"clock_mhz\":1695,\"mem_clock_mhz\":7001,\"bus_width\":256,\"l2_kb\":4096,\"bus\":\"01:00.0\"},"
            "{\"index\":1,\"name\":\"Kovra Simulated GPU\",\"vram_mb\":8192,\"sms\":8,\"cc\":\"8.6\","
            "\"clock_mhz\":1695,\"mem_clock_mhz\":7001,\"bus_width\":256,\"l2_kb\":4096,\"bus\":\"02:00.0\"}]}");
}

TEST(WorkerStart, SetupFailures) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string msg;
  };
  // The two device cases fail at different points: "-1" is refused as text, while 5 is a valid
  // number with no card behind it. The module case shows that the message carries the driver's own
  // compile log instead of an error code.
  const Case cases[] = {
      {{"--test", "alu", "--device", "5"}, {}, "no CUDA device 5"},
      {{"--test", "alu", "--device", "-1"}, {}, "--device: '-1' is not a card number"},
      {{"--test", "alu"}, {{"KOVRA_SIM_FAIL", "context"}}, "create context: out of memory (2)"},
      {{"--test", "alu"},
       {{"KOVRA_SIM_FAIL", "module"}},
       "PTX load failed (driver too old?): ptxas fatal   : simulated JIT failure"},
  };
  for (const Case& c : cases) {
    WorkerRun r = run_worker(c.args, c.env);
    // Setup failures exit with 2 and leave only the error line, so a parent can tell them from a
    // test that started and then reported an error.
    EXPECT_EQ(r.code, 2) << c.msg;
    ASSERT_EQ(r.lines.size(), 1u) << dump(r);
    EXPECT_EQ(json_string(r.lines[0], "ev"), "error");
    EXPECT_EQ(json_string(r.lines[0], "msg"), c.msg);
  }
}

TEST(WorkerStart, UnknownTestAfterStart) {
  // The test name is looked up only after the card is set up, so the start event still goes out
  // with the unknown name in it.
  WorkerRun r = run_worker({"--test", "cpux"});
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(r.lines.size(), 2u) << dump(r);
  EXPECT_EQ(r.lines[0], "{\"ev\":\"start\",\"test\":\"cpux\",\"sms\":8,\"cc\":\"8.6\"}");
  EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"unknown test cpux\"}");
}

TEST(WorkerStart, TestsWithoutTheirKernel) {
  struct Case {
    std::string test, cc, msg;
  };
  // Each cc is too low for the test beside it. The isolate_ variants are refused under the plain
  // test name, so isolate_gemm reports "gemm".
  const Case cases[] = {
      {"gemma", "7.5", "test gemma not supported on this GPU"},
      {"tensor", "6.1", "test tensor not supported on this GPU"},
      {"isolate_gemm", "6.1", "test gemm not supported on this GPU"},
      {"gemm", "6.1", "test gemm not supported on this GPU"},
      {"isolate_tensor", "6.1", "test tensor not supported on this GPU"},
  };
  for (const Case& c : cases) {
    WorkerRun r = run_worker({"--test", c.test}, {{"KOVRA_SIM_CC", c.cc}});
    // A card that lacks a kernel is not a failed worker: unlike an unknown test name, this exits
    // with 0 and closes with the end event.
    EXPECT_EQ(r.code, 0) << c.test;
    ASSERT_EQ(r.lines.size(), 3u) << dump(r);
    // Shows that the configured cc reached the worker, so the refusal below really comes from that
    // version.
    EXPECT_EQ(json_string(r.lines[0], "cc"), c.cc);
    EXPECT_EQ(json_string(r.lines[1], "msg"), c.msg);
    EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
  }
}

TEST(WorkerSms, ListsEverySm) {
  // Five differs from the default of eight, so the list must follow the card and cannot be a fixed
  // one.
  WorkerRun r = run_worker({"--test", "sms"}, {{"KOVRA_SIM_SMS", "5"}});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 3u) << dump(r);
  EXPECT_EQ(r.lines[1], "{\"ev\":\"sms\",\"ids\":[0,1,2,3,4]}");
  EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
}

TEST(WorkerConsistency, HealthyCardRunsOnEverySm) {
  WorkerRun r = run_worker({"--test", "alu", "--seconds", "2"});
  EXPECT_EQ(r.code, 0);
  const auto ticks = events(r, "tick");
  const auto results = events(r, "result");
  ASSERT_GE(ticks.size(), 1u) << dump(r);
  ASSERT_EQ(results.size(), 1u) << dump(r);
  for (const std::string& t : ticks) EXPECT_TRUE(json_count_map(t, "bad").empty()) << t;
  const std::string& res = results[0];
  EXPECT_EQ(json_string(res, "kind"), "alu");
  // A clean result means little unless every SM took part: without this check, a run that used
  // only some of the eight would pass as well.
  EXPECT_EQ(json_number(res, "sms_seen", -1), 8);
  EXPECT_EQ(json_number(res, "mismatch", -1), 0);
  EXPECT_GE(json_number(res, "iters", 0), 1);
  EXPECT_GE(json_number(res, "launches", 0), 1);
  EXPECT_EQ(r.lines.back(), "{\"ev\":\"end\"}");
}

TEST(WorkerConsistency, BadSmIsNamedAndOnlyIt) {
  WorkerRun r = run_worker({"--test", "alu", "--seconds", "1"}, {{"KOVRA_SIM_BAD_SM", "5"}});
  EXPECT_EQ(r.code, 0);
  const auto ticks = events(r, "tick");
  const auto results = events(r, "result");
  ASSERT_GE(ticks.size(), 1u) << dump(r);
  ASSERT_EQ(results.size(), 1u) << dump(r);
  for (const std::string& t : ticks) {
    const auto bad = json_count_map(t, "bad");
    // Exactly one key in every tick: blaming a healthy SM even once would add a second.
    ASSERT_EQ(bad.size(), 1u) << t;
    EXPECT_EQ(bad.begin()->first, 5);
  }
  const auto bad = json_count_map(results[0], "bad");
  ASSERT_EQ(bad.size(), 1u) << results[0];
  EXPECT_EQ(bad.begin()->first, 5);
  // Each wrong item is charged to one SM, so with a single faulty SM its count must equal the
  // total number of mismatches.
  EXPECT_EQ(static_cast<double>(bad.begin()->second), json_number(results[0], "mismatch", -1));
}

TEST(WorkerConsistency, SharedMemoryAndTextureKernels) {
  // Three SMs keep the CPU reference of these kernels quick; SM 1 is the faulty one.
  for (const char* test : {"smem", "tex"}) {
    WorkerRun r = run_worker({"--test", test, "--seconds", "0.1"}, {{"KOVRA_SIM_SMS", "3"}, {"KOVRA_SIM_BAD_SM", "1"}});
    EXPECT_EQ(r.code, 0) << test;
    const auto results = events(r, "result");
    ASSERT_EQ(results.size(), 1u) << dump(r);
    // All three SMs must have run, or the faulty one might be missing from the comparison.
    EXPECT_EQ(json_number(results[0], "sms_seen", -1), 3) << test;
    const auto bad = json_count_map(results[0], "bad");
    ASSERT_EQ(bad.size(), 1u) << results[0];
    EXPECT_EQ(bad.begin()->first, 1);
  }
}

TEST(WorkerConsistency, AllocationFailureIsAnError) {
  WorkerRun r = run_worker({"--test", "alu"}, {{"KOVRA_SIM_FAIL", "alloc"}});
  // An allocation that fails after the start event is reported as an error and the run ends
  // normally with 0, while a context that cannot be created exits with 2.
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 3u) << dump(r);
  EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"alloc: out of memory (2)\"}");
  EXPECT_EQ(r.lines[2], "{\"ev\":\"end\"}");
}

TEST(WorkerConsistency, TextureObjectsMissing) {
  WorkerRun r = run_worker({"--test", "tex"}, {{"KOVRA_SIM_NO_TEXTURE", "1"}});
  // A driver without texture objects is handled like a failed allocation: the reason is reported
  // and the worker still ends normally.
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 3u) << dump(r);
  EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"driver without texture objects\"}");
}

TEST(WorkerConsistency, LaunchAndSynchronizeFailuresCrash) {
  // "launch:" makes the launch call itself fail and "sync:" the wait for its completion; a
  // trailing number picks which occurrence fails. Both must end in the same message for the
  // kernel.
  const std::pair<const char*, const char*> cases[] = {
      {"launch:kg_alu", "kg_alu: unspecified launch failure (719)"},
      {"sync:kg_alu:2", "kg_alu: unspecified launch failure (719)"},  // the first launch after calibration
      {"sync:kg_fill", "fill: unspecified launch failure (719)"},
  };
  for (const auto& [fail, msg] : cases) {
    // The fill kernel runs while the tex test prepares its data, so that failure can only be
    // provoked there; the other two use alu.
    const std::string test = std::string(fail).find("fill") != std::string::npos ? "tex" : "alu";
    WorkerRun r = run_worker({"--test", test, "--seconds", "0.2"}, {{"KOVRA_SIM_FAIL", fail}});
    ASSERT_FALSE(r.lines.empty());
    if (test == "tex") {
      // A failed fill is a preparation failure: an error, then a normal end.
      EXPECT_EQ(r.code, 0) << fail;
      EXPECT_EQ(r.lines[1], "{\"ev\":\"error\",\"msg\":\"" + std::string(msg) + "\"}");
      continue;
    }
    // A failed test kernel ends the worker with 3 and the crash line comes last, with no end event
    // after it. Target is -1 because this test runs on the whole card and not on one chosen SM.
    EXPECT_EQ(r.code, 3) << fail;
    EXPECT_EQ(r.lines.back(), "{\"ev\":\"crash\",\"kind\":\"kg_alu\",\"target\":-1,\"msg\":\"" + std::string(msg) + "\"}");
  }
}

TEST(WorkerIsolation, OnlyTheBadSmMismatches) {
  WorkerRun r = run_worker({"--test", "isolate_alu", "--seconds", "0.3"}, {{"KOVRA_SIM_BAD_SM", "5"}});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(events(r, "sms").size(), 1u) << dump(r);
  const auto starts = events(r, "iso_start");
  const auto isos = events(r, "iso");
  // Every SM gets its own pair of iso_start and iso, even when it is healthy.
  ASSERT_EQ(starts.size(), 8u) << dump(r);
  ASSERT_EQ(isos.size(), 8u) << dump(r);
  for (int s = 0; s < 8; ++s) {
    // SMs are taken in ascending order, which is why the loop index can serve as the SM number.
    EXPECT_EQ(json_number(starts[s], "sm", -1), s);
    EXPECT_EQ(json_string(starts[s], "kind"), "alu");
    EXPECT_EQ(json_number(isos[s], "sm", -1), s);
    EXPECT_GE(json_number(isos[s], "launches", 0), 1);
    EXPECT_EQ(json_number(isos[s], "nomajority", -1), 0) << "the faulty SM never holds two replicas here";
    // In isolation only items that ran on the SM under test count towards mismatch, so the fault
    // shows in SM 5's turn and the other seven stay at 0.
    if (s == 5) {
      EXPECT_GT(json_number(isos[s], "mismatch", 0), 0) << isos[s];
    } else {
      EXPECT_EQ(json_number(isos[s], "mismatch", -1), 0) << isos[s];
    }
    const auto bad = json_count_map(isos[s], "bad");
    // The map may be empty, and then nothing is checked here; if it names an SM at all, that must
    // be the faulty one.
    for (const auto& [sm, n] : bad) EXPECT_EQ(sm, 5) << isos[s];
  }
  const auto results = events(r, "result");
  ASSERT_EQ(results.size(), 1u);
  // The closing result carries only the kind, as the findings were already sent in the iso events.
  EXPECT_EQ(results[0], "{\"ev\":\"result\",\"kind\":\"isolate_alu\"}");
}

TEST(WorkerIsolation, FromSkipsEarlierSms) {
  WorkerRun r = run_worker({"--test", "isolate_alu", "--seconds", "0.1", "--from", "6"});
  const auto starts = events(r, "iso_start");
  // With eight SMs, starting from 6 leaves 6 and 7.
  ASSERT_EQ(starts.size(), 2u) << dump(r);
  EXPECT_EQ(json_number(starts[0], "sm", -1), 6);
  EXPECT_EQ(json_number(starts[1], "sm", -1), 7);
  // A start beyond the last SM leaves nothing to isolate, and the run still completes with start,
  // sms, result and end. A parent that resumes after the final SM therefore gets a normal finish.
  WorkerRun beyond = run_worker({"--test", "isolate_alu", "--seconds", "0.1", "--from", "99"});
  EXPECT_EQ(beyond.code, 0);
  ASSERT_EQ(beyond.lines.size(), 4u) << dump(beyond);
  EXPECT_EQ(json_string(beyond.lines[1], "ev"), "sms");
  EXPECT_EQ(json_string(beyond.lines[2], "ev"), "result");
}

TEST(WorkerIsolation, HangingSmLeavesTheWorkerSilent) {
  // The child is driven by hand because run_worker reads until the output ends, which a hanging
  // worker never reaches before the deadline.
  set_env({{"KOVRA_SIM_HANG_SM", "3"}});
  Child c;
  std::string err;
  ASSERT_TRUE(c.start(KOVRA_GPU_EXE, {"--worker", "--test", "isolate_alu", "--seconds", "0.1"}, err)) << err;
  std::string line, last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool reached = false;
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    const int got = c.read_line(line, 300);
    if (got < 0) break;
    if (got == 1) {
      last = line;
      // Reading stops right at SM 3's announcement, so the next read tests the silence that
      // follows it.
      reached = json_string(line, "ev") == "iso_start" && json_number(line, "sm", -1) == 3;
    }
  }
  ASSERT_TRUE(reached) << "last line: " << last;
  // Nothing more comes while SM 3's launch hangs; the parent's time-out ends it.
  EXPECT_EQ(c.read_line(line, 1500), 0) << line;
  c.kill();
  // A killed worker has no exit code of its own, and wait reports -1 for it.
  EXPECT_EQ(c.wait(), -1);
}

// The lowest SM hangs while the isolation test calibrates on it: that SM is announced first, so
// the parent charges the hang to it; the worker resumed after it calibrates on the next SM.
TEST(WorkerIsolation, HangWhileCalibratingIsChargedToThatSm) {
  // Both runs use the same card, so SM 0 would still hang in the resumed worker if that worker
  // touched it.
  const Env card = {{"KOVRA_SIM_HANG_SM", "0"}, {"KOVRA_SIM_SMS", "4"}};
  set_env(card);
  Child c;
  std::string err;
  ASSERT_TRUE(c.start(KOVRA_GPU_EXE, {"--worker", "--test", "isolate_alu", "--seconds", "0.1"}, err)) << err;
  std::string line, last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool reached = false;
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    const int got = c.read_line(line, 300);
    if (got < 0) break;
    if (got == 1) {
      last = line;
      reached = json_string(line, "ev") == "iso_start" && json_number(line, "sm", -1) == 0;
    }
  }
  ASSERT_TRUE(reached) << "last line: " << last;
  // 0 means that no line came in 1.5 s while the output was still open; a worker that had exited
  // would give a negative value instead.
  EXPECT_EQ(c.read_line(line, 1500), 0) << line;
  c.kill();
  c.wait();

  // --from must move the calibration as well as the isolation: a worker that still calibrated on
  // SM 0 would hang again and run into the time limit of run_worker.
  WorkerRun resumed = run_worker({"--test", "isolate_alu", "--seconds", "0.05", "--from", "1"}, card);
  EXPECT_EQ(resumed.code, 0) << dump(resumed);
  const auto starts = events(resumed, "iso_start");
  ASSERT_EQ(starts.size(), 3u) << dump(resumed);
  // starts[0] belongs to SM 1, hence the index shifted by one; SM 0 must not be announced again.
  for (int s = 1; s < 4; ++s) EXPECT_EQ(json_number(starts[s - 1], "sm", -1), s);
  EXPECT_EQ(events(resumed, "iso").size(), 3u);
}

TEST(WorkerFault, ReportsTheDriversIllegalAddressText) {
  WorkerRun r = run_worker({"--test", "fault", "--sm", "3"});
  // The illegal access is what this test sets out to cause, so the driver's error 700 is a result
  // and the exit code stays 0.
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 3u) << dump(r);
  EXPECT_EQ(r.lines[1],
            "{\"ev\":\"result\",\"kind\":\"fault\",\"sm\":3,\"msg\":\"an illegal memory access was encountered (700)\"}");
  // No item runs on an SM numbered 42, so nothing faults and the driver reports no error.
  WorkerRun missing = run_worker({"--test", "fault", "--sm", "42"});
  ASSERT_EQ(missing.lines.size(), 3u) << dump(missing);
  EXPECT_EQ(json_string(missing.lines[1], "msg"), "no error (0)");
  // A launch that fails for another reason must not pass for the intended fault: it is a crash
  // with exit code 3, and target names the SM that was asked for.
  WorkerRun failed = run_worker({"--test", "fault", "--sm", "1"}, {{"KOVRA_SIM_FAIL", "launch:kg_fault"}});
  EXPECT_EQ(failed.code, 3);
  EXPECT_EQ(failed.lines.back(),
            "{\"ev\":\"crash\",\"kind\":\"fault\",\"target\":1,\"msg\":\"kg_fault: unspecified launch failure (719)\"}");
}

// The fault leaves the driver's Xid lines in the kernel log, naming the SM's physical place: the
// place comes from the configured layout, so SM numbers and places differ as on a real card.
TEST(WorkerFault, WritesTheDriversXidLinesToTheKernelLog) {
  struct Case {
    std::string name;
    Env env;
    std::string sm;
    std::vector<std::string> keys;  // location keys of the Xid lines that name a place, in order
  };
  // The number after T1_ is twice the second layout figure plus the third: SM 2 of the explicit
  // layout is 6.4.1, which gives GPC6 and 4 * 2 + 1 = 9. In the default layout SMs go in pairs
  // round the clusters: with three clusters, SM 7 is in pair 3, which wraps to GPC0 as its second
  // pair, so 1 * 2 + 1 = 3. The bracket form yields two keys, the MMU form one, and both together
  // three.
  const std::vector<Case> cases = {
      {"bracket form, pairs round four clusters", {}, "3", {"GPC1/T1_1", "GPC1/T1_1"}},
      {"MMU fault form", {{"KOVRA_SIM_XID", "gpcclient"}, {"KOVRA_SIM_GPCS", "3"}}, "7", {"GPC0/T1_3"}},
      {"both forms, explicit layout",
       {{"KOVRA_SIM_XID", "both"}, {"KOVRA_SIM_SM_LAYOUT", "0.0.0,0.0.1,6.4.1"}},
       "2",
       {"GPC6/T1_9", "GPC6/T1_9", "GPC6/T1_9"}},
      {"driver that logs nothing", {{"KOVRA_SIM_XID", "none"}}, "2", {}},
      {"SM that does not exist", {}, "42", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps parallel test runs apart and the counter keeps the cases apart, so each
    // log holds the lines of one run only.
    const std::string log = testing::TempDir() + "kovra_kmsg_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    ::unlink(log.c_str());
    Env env = c.env;
    // The path has to travel in the case's settings, because set_env clears KOVRA_KMSG before
    // every run.
    env.push_back({"KOVRA_KMSG", log});
    WorkerRun r = run_worker({"--test", "fault", "--sm", c.sm}, env);
    EXPECT_EQ(r.code, 0) << dump(r);

    // run_worker made its settings in this process, so KOVRA_KMSG is still set here and the reader
    // finds the same file the worker wrote to.
    KernelLogSource src = kernel_log_source_from_env();
    EXPECT_EQ(src.kmsg, log);
    EXPECT_TRUE(src.journalctl.empty()) << "the simulated log stands in for the journal too";
    EXPECT_EQ(kernel_log_access(src), "");
    KernelLogCursor cur;
    std::vector<std::string> keys;
    const double now = static_cast<double>(std::time(nullptr));
    for (const std::string& line : read_kernel_log(cur, src)) {
      ASSERT_TRUE(is_xid_line(line)) << line;
      // strtod stops at the first character that is not part of a number, so it reads just the
      // stamp at the head of the line. The wide tolerance allows for a slow run, since now is
      // taken after the worker has ended.
      EXPECT_NEAR(std::strtod(line.c_str(), nullptr), now, 120) << "stamped with the wall time: " << line;
      EXPECT_NE(line.find(" NVRM: Xid (PCI:0000:01:00): "), std::string::npos) << line;
      EXPECT_NE(line.find(", name=kovra-gpu, "), std::string::npos) << line;
      XidLine x;
      // Lines that name no place are not parsed into a key, so they pass the format checks above
      // but do not show up in keys.
      if (parse_xid_line(line, 0, true, x)) keys.push_back(x.key);
    }
    // Order and repeats both count. For the silent driver and the missing SM, the list must stay
    // empty.
    EXPECT_EQ(keys, c.keys);
    ::unlink(log.c_str());
  }
  ::unsetenv("KOVRA_KMSG");
}

}  // namespace
