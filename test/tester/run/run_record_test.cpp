// The run record alone: a recorded worker-line sequence applied with fixed times, and the documents
// built from it, with no Runner, thread, worker or file involved.
#include <gtest/gtest.h>

#include "common/json_scan.h"
#include "common/json_valid.h"
#include "tester/run/run_record.h"

namespace {

// Replays one fixed list of worker lines into a RunRecord with made-up times, then compares the
// record, the lines meant for files and the finished documents with exact strings. For each
// recorded line the fixture stores the raw event first and then applies the line, so the record
// and the LineOutput grow side by side. The tests on the fixture read that one replayed state from
// different sides, while the later tests build their own small record or journal heads. The run
// starts at 1000 and the first line arrives at 1010, which is where the expected times come from.
Step make_step(const std::string& id, const std::string& group) {
  Step s;
  s.id = id;
  s.label = "Pas " + id;
  s.group = group;
  return s;
}

// `step` is looked up with at(), so a name that SetUp does not put in the map throws instead of
// feeding an empty step.
struct Fed {
  std::string step;  // index into the steps below
  std::string line;
};

// A run that isolates SMs (one mismatch, then a crash), isolates CPU threads (a crash), ticks with a
// bad SM and a bad thread, and reports perf, RAM and VRAM results.
const Fed kRecorded[] = {
    {"iso", "{\"ev\":\"start\",\"test\":\"iso\"}"},
    {"iso", "{\"ev\":\"iso_start\",\"sm\":4}"},
    {"iso", "{\"ev\":\"iso\",\"sm\":4,\"mismatch\":2}"},
    {"iso", "{\"ev\":\"iso_start\",\"sm\":5}"},
    {"iso", "{\"ev\":\"crash\",\"kind\":\"kg_alu\",\"target\":5,\"msg\":\"launch \\\"failed\\\"\"}"},
    {"cpu", "{\"ev\":\"cpu_iso_start\",\"cpu\":3}"},
    {"cpu", "{\"ev\":\"crash\",\"kind\":\"exit\",\"target\":-1,\"msg\":\"gone\"}"},
    {"cores", "{\"ev\":\"tick\",\"bad\":{\"7\":1}}"},
    {"cores", "{\"ev\":\"tick\",\"sms\":40}"},
    {"cores", "{\"ev\":\"cpu_tick\",\"badcpu\":{\"2\":6}}"},
    {"cores", "{\"ev\":\"result\",\"kind\":\"perf\",\"tflops\":1.5}"},
    {"ram", "{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3}"},
    {"ram", "{\"ev\":\"result\",\"kind\":\"vram\",\"errors\":2}"},
};

// gtest builds a new fixture for each test, so a test may change `rec`, as the summary test does
// with its Xid line, without touching the others.
class RunRecordReplay : public testing::Test {
 protected:
  void SetUp() override {
    // Set before begin_run on purpose: the findings below expect 70, 1500 and 200, so starting a
    // run must not reset the current readings.
    rec.cur_temp = 70;
    rec.cur_clk = 1500;
    rec.cur_power = 200;
    begin_run(rec, "20261216-101500", "maxim", "[{\"id\":\"iso\"}]", 1000);
    steps = {{"iso", make_step("iso", "isolate")},
             {"cpu", make_step("cpu", "cpu_iso")},
             {"cores", make_step("cores", "cores")},
             {"ram", make_step("ram", "ram")}};
    double now = 1010;
    for (const Fed& f : kRecorded) {
      // Both calls get the same `now`, so an event and the finding made from it carry the same
      // time.
      add_event(rec, 0, f.line, now);
      apply_worker_line(rec, steps.at(f.step), f.line, now, out);
      now += 1;
    }
  }

  RunRecord rec;
  std::map<std::string, Step> steps;
  LineOutput out;
};

TEST_F(RunRecordReplay, RecordHoldsFindingsTotalsAndCrashes) {
  EXPECT_EQ(rec.status, "running");
  EXPECT_EQ(rec.crashes, 2u);
  EXPECT_EQ(rec.ram_errors, 3u);
  EXPECT_EQ(rec.vram_errors, 2u);
  // SM 5 was started too, but it crashed before an `iso` line came, so only SM 4 counts as
  // isolated.
  EXPECT_EQ(rec.isolated, (std::set<int>{4}));
  // The size is asserted before the subscripts, because looking up a missing key would add it.
  ASSERT_EQ(rec.bad_sms.size(), 3u);
  EXPECT_EQ(rec.bad_sms[4].mismatch, 2u);
  EXPECT_EQ(rec.bad_sms[5].crash, 1u);
  EXPECT_EQ(rec.bad_sms[5].first_t, 14);
  EXPECT_EQ(rec.bad_sms[5].first_temp, 70) << "telemetry survives the start of a run";
  EXPECT_EQ(rec.bad_sms[7].first_step, "Pas cores");
  ASSERT_EQ(rec.bad_cpus.size(), 2u);
  // The crash line has target -1; the thread number comes from the `cpu_iso_start` line before it.
  EXPECT_EQ(rec.bad_cpus[3].crash, 1u);
  EXPECT_EQ(rec.bad_cpus[2].mismatch, 6u);
  ASSERT_EQ(rec.crash_list.size(), 2u);
  // An entry names the step by id, not by label, and the quotes inside the message must be escaped
  // again.
  EXPECT_EQ(rec.crash_list[0], "{\"step\":\"iso\",\"sm\":5,\"msg\":\"launch \\\"failed\\\"\"}");
  EXPECT_EQ(rec.crash_list[1], "{\"step\":\"cpu\",\"cpu\":3,\"msg\":\"gone\"}");
  EXPECT_EQ(rec.perf_line, "{\"ev\":\"result\",\"kind\":\"perf\",\"tflops\":1.5}");
  ASSERT_EQ(rec.events.size(), std::size(kRecorded));
  // `n` counts from 0 and `t` is relative to the start: 1012 - 1000 gives 12.00.
  EXPECT_EQ(rec.events[2], "{\"n\":2,\"s\":0,\"t\":12.00,\"d\":{\"ev\":\"iso\",\"sm\":4,\"mismatch\":2}}");
  EXPECT_TRUE(sm_error_seen(rec, false));
  EXPECT_TRUE(run_found_errors(rec));
}

TEST_F(RunRecordReplay, FileLinesAndNotesComeBackInOrder) {
  // The perf and vram results leave no line here; only the ram result does.
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0], "{\"t\":1021.000000,\"run\":\"20261216-101500\",\"step\":\"Pas ram\","
                            "\"r\":{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3}}");
  // In order: SM 4, the SM 5 crash, the thread 3 crash, SM 7, thread 2 and RAM. The vram result
  // adds none, even with two errors.
  ASSERT_EQ(out.incidents.size(), 6u);
  EXPECT_EQ(out.incidents[0], "{\"t\":1012,\"src\":\"run\",\"run\":\"20261216-101500\",\"sm\":4,\"kind\":\"mismatch\","
                              "\"n\":2,\"test\":\"Pas iso\",\"clk\":1500,\"temp\":70,\"power\":200}");
  EXPECT_EQ(json_string(out.incidents[1], "kind"), "crash");
  // Incidents use absolute time, and those for a CPU thread leave out the clock, temperature and
  // power that an SM incident carries.
  EXPECT_EQ(out.incidents[2], "{\"t\":1016,\"src\":\"run\",\"run\":\"20261216-101500\",\"dev\":\"cpu\",\"cpu\":3,"
                              "\"kind\":\"crash\",\"n\":0,\"test\":\"Pas cpu\"}");
  EXPECT_EQ(json_number(out.incidents[3], "sm", -1), 7);
  EXPECT_EQ(json_number(out.incidents[4], "cpu", -1), 2);
  EXPECT_EQ(out.incidents[5], "{\"t\":1021,\"src\":\"run\",\"run\":\"20261216-101500\",\"dev\":\"ram\",\"kind\":\"ram\","
                              "\"n\":3,\"test\":\"Pas ram\",\"path\":\"\",\"msg\":\"erori la verificarea memoriei\"}");
  // One note for each SM or thread incident; the RAM incident has none. Notes use run time, so the
  // `cpu_tick` at 1019 becomes 19.
  ASSERT_EQ(out.notes.size(), 5u);
  EXPECT_FALSE(out.notes[1].cpu);
  EXPECT_EQ(out.notes[1].unit, 5);
  EXPECT_TRUE(out.notes[1].crash);
  EXPECT_TRUE(out.notes[2].cpu);
  EXPECT_EQ(out.notes[2].unit, 3);
  EXPECT_EQ(out.notes[4].t, 19);
}

TEST_F(RunRecordReplay, SummaryStateAndVerdict) {
  std::string verdict, reason;
  // Errors decide the verdict even when the run was also stopped; the stop still supplies the
  // reason.
  run_verdict(run_found_errors(rec), false, true, verdict, reason);
  EXPECT_EQ(verdict, "fail");
  EXPECT_EQ(reason, "user");
  rec.xid_lines.push_back("100.5 NVRM: Xid (PCI:0000:01:00): 13, \"quoted\"");
  // 1030.9 - 1000 is 30.9, and the duration drops the fraction to give 30.
  std::string s = summary_document(rec, verdict, reason, 1030.9);
  EXPECT_TRUE(json_object_valid(s)) << s;
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(s.rfind("{\"ev\":\"summary\",\"verdict\":\"fail\",\"reason\":\"user\",\"duration\":30,\"crashes\":2,"
                    "\"skipped\":0,\"vram_errors\":2,\"pcie_errors\":0,\"bad_sms\":{\"4\":{\"mismatch\":2,\"crash\":0,"
                    "\"events\":1,\"first_t\":12,\"last_t\":12,\"first_step\":\"Pas iso\",\"first_temp\":70,"
                    "\"first_clk\":1500,\"first_power\":200},",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find("},\"isolated\":1,\"crash_list\":[{\"step\":\"iso\""), std::string::npos) << s;
  // Threads are listed by number, although 3 failed before 2. `sys` holds the ram result alone, as
  // vram has its own key at the end.
  EXPECT_NE(s.find("\"xid\":[\"100.5 NVRM: Xid (PCI:0000:01:00): 13, \\\"quoted\\\"\"],\"bad_cpus\":{\"2\":{\"mismatch\":6,"
                   "\"crash\":0,\"first_step\":\"Pas cores\"},\"3\":{\"mismatch\":0,\"crash\":1,\"first_step\":\"Pas cpu\"}},"
                   "\"ram_errors\":3,\"disk_errors\":0,\"sys\":[{\"ev\":\"result\",\"kind\":\"ram\",\"errors\":3}],"
                   "\"errors\":[{\"t\":12,\"step\":\"Pas iso\",\"sm\":4,"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("],\"perf\":{\"ev\":\"result\",\"kind\":\"perf\",\"tflops\":1.5},\"vram\":{\"ev\":\"result\","
                   "\"kind\":\"vram\",\"errors\":2}}"),
            std::string::npos)
      << s;

  // 11 is the first event wanted, so of 13 events the last two are returned while `total` stays
  // 13. The stop temperature 87.9 is cut to 87.
  std::string st = state_document(rec, true, 87.9, 11);
  EXPECT_EQ(st, "{\"status\":\"running\",\"id\":\"20261216-101500\",\"preset\":\"maxim\",\"step\":-1,\"stop_temp\":87,"
                "\"plan\":[{\"id\":\"iso\"}],\"total\":13,\"events\":[" +
                    rec.events[11] + "," + rec.events[12] + "]}");
  EXPECT_EQ(state_document(rec, false, 87, 99).find("\"status\":\"running\",\"id\""), 1u) << "the record's own status";
  // A start index past the last event gives an empty list, not an error.
  EXPECT_NE(state_document(rec, false, 87, 99).find("\"events\":[]}"), std::string::npos);
}

}  // namespace

// With nothing fed in, the lists and maps are still written out empty, but `perf` and `vram` are
// absent. 52.5 - 50 gives duration 2.
TEST(RunRecord, EmptyRunPassesWithAnEmptySummary) {
  RunRecord rec;
  begin_run(rec, "id", "rapid", "[]", 50);
  EXPECT_FALSE(run_found_errors(rec));
  std::string verdict, reason;
  run_verdict(false, false, false, verdict, reason);
  EXPECT_EQ(summary_document(rec, verdict, reason, 52.5),
            "{\"ev\":\"summary\",\"verdict\":\"pass\",\"reason\":\"\",\"duration\":2,\"crashes\":0,\"skipped\":0,"
            "\"vram_errors\":0,\"pcie_errors\":0,\"bad_sms\":{},\"isolated\":0,\"crash_list\":[],\"xid\":[],"
            "\"bad_cpus\":{},\"ram_errors\":0,\"disk_errors\":0,\"sys\":[],\"errors\":[]}");
  // Both stop flags are set here, and temperature wins over the user as the reason.
  run_verdict(false, true, true, verdict, reason);
  EXPECT_EQ(verdict + "/" + reason, "stopped/temperature");
}

// A crash with target -1 and no isolation under way belongs to no SM. It is kept as a bad event
// but makes no incident, and sm_error_seen reports it only when its second argument is true.
TEST(RunRecord, CrashesOnlyCountForHuntRoundsWhenAsked) {
  RunRecord rec;
  begin_run(rec, "id", "rapid", "[]", 0);
  LineOutput out;
  apply_worker_line(rec, make_step("c", "cores"), "{\"ev\":\"crash\",\"target\":-1,\"msg\":\"x\"}", 1, out);
  EXPECT_TRUE(sm_error_seen(rec, true));
  EXPECT_FALSE(sm_error_seen(rec, false)) << "a crash naming no SM marks none";
  EXPECT_TRUE(out.incidents.empty());
  EXPECT_EQ(rec.bad_events.size(), 1u);
}

// The second run has an unreadable header and no summary: it must still be listed, with empty
// fields and the verdict "incomplete", and the order of the input is kept.
TEST(RunRecord, HistoryListsEachRunFromItsHeaderAndSummary) {
  std::vector<JournalHead> runs = {
      {"20261216-2", "{\"n\":0,\"d\":{\"ev\":\"run\",\"preset\":\"rapid\",\"started\":1700000000.5,\"host\":\"h\","
                     "\"gpu\":{\"index\":0,\"name\":\"Card \\\"A\\\"\"}}}",
       "{\"n\":9,\"d\":{\"ev\":\"summary\",\"verdict\":\"fail\",\"duration\":42}}"},
      {"20261216-1", "not json", ""},
  };
  EXPECT_EQ(history_document(runs),
            "[{\"id\":\"20261216-2\",\"preset\":\"rapid\",\"gpu\":\"Card \\\"A\\\"\",\"started\":1700000000.5,"
            "\"verdict\":\"fail\",\"duration\":42,\"host\":\"h\"},"
            "{\"id\":\"20261216-1\",\"preset\":\"\",\"gpu\":\"\",\"started\":0,\"verdict\":\"incomplete\","
            "\"duration\":0,\"host\":\"\"}]");
}
