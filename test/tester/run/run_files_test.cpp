// The read side of the data directory: state, history, reports, journals that cannot be
// written, damaged record files, the core map and Xid incidents through the Runner.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "test/tester/run/run_support.h"
#include "tester/base/clocks.h"

using namespace runtest;

namespace {

// Binary mode keeps bytes such as "\r\n" as given. An existing file is replaced, and the directory
// must already exist, because opening a stream does not create it.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Zero padding makes the order of the names match the order of the numbers: 49 gives
// "20260101-000049", which sorts before "20260101-000050". The history test relies on this for its
// newest entries.
std::string journal_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "20260101-%06d", i);
  return buf;
}

}  // namespace

TEST_F(RunFixture, StateBeforeAnyRunAndIncrementalPolling) {
  Runner& r = make_runner();
  // The whole document is compared, so this also fixes the idle values: step -1, a stop
  // temperature of 87 and an empty plan.
  EXPECT_EQ(r.state_json(0),
            "{\"status\":\"idle\",\"id\":\"\",\"preset\":\"\",\"step\":-1,\"stop_temp\":87,\"plan\":[],\"total\":0,"
            "\"events\":[]}");
  EXPECT_EQ(r.last_summary(), "");
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  run({script_step("ok", "ok")});
  std::string all = r.state_json(0);
  double total = json_number(all, "total", -1);
  // Stops here if the run left too few events, since the calls below use total and total - 1 as
  // positions.
  ASSERT_GT(total, 3);
  EXPECT_NE(all.find("\"plan\":[{\"id\":\"ok\",\"label\":\"Pas ok\",\"group\":\"cores\",\"est_s\":1,\"clock\":0}]"),
            std::string::npos);
  // The argument is the number of the first event wanted and numbering starts at 0, so asking from
  // total returns nothing new. With 6 events, state_json(6) is empty and state_json(5) returns
  // just the event with n 5.
  EXPECT_NE(r.state_json(static_cast<uint64_t>(total)).find("\"events\":[]}"), std::string::npos);
  std::string last = r.state_json(static_cast<uint64_t>(total) - 1);
  EXPECT_NE(last.find("\"events\":[{\"n\":" + std::to_string(static_cast<int>(total) - 1) + ","), std::string::npos);
  // A position far past the end, as a page left open from a longer run might send, gives an empty
  // list and no error.
  EXPECT_NE(r.state_json(1000000).find("\"events\":[]}"), std::string::npos);
}

TEST_F(RunFixture, HistoryKeepsTheNewestHundredAndMarksKilledRuns) {
  make_dirs(data + "/runs");
  // Odd numbers get a closing summary. Even ones end after the first record, as the journal of a
  // run that was killed would.
  for (int i = 0; i < 150; ++i) {
    std::string id = journal_id(i);
    std::string head = "{\"n\":0,\"s\":-1,\"t\":0.00,\"d\":{\"ev\":\"run\",\"id\":\"" + id +
                       "\",\"preset\":\"rapid\",\"started\":1700000000.5,\"host\":\"box\",\"gpu\":{\"index\":0,"
                       "\"name\":\"RTX " + std::to_string(i) + "\"},\"plan\":[]}}\n";
    std::string tail = i % 2 ? "{\"n\":1,\"s\":-1,\"t\":12.00,\"d\":{\"ev\":\"summary\",\"verdict\":\"pass\","
                               "\"reason\":\"\",\"duration\":12}}\n"
                             : "";
    write_text(data + "/runs/" + id + ".jsonl", head + tail);
  }
  // A file without the journal extension must not take one of the hundred places.
  write_text(data + "/runs/notes.txt", "not a journal");
  Runner& r = make_runner();
  std::string h = r.history_json();
  size_t n = 0;
  // Each history entry opens with its id, so counting that opening counts the entries.
  for (size_t at = h.find("{\"id\":"); at != std::string::npos; at = h.find("{\"id\":", at + 1)) ++n;
  EXPECT_EQ(n, 100u);
  // The newest comes first. Number 149 is odd, so its verdict and duration are taken from its
  // summary record.
  EXPECT_EQ(h.rfind("[{\"id\":\"" + journal_id(149) + "\",\"preset\":\"rapid\",\"gpu\":\"RTX 149\","
                    "\"started\":1700000000.5,\"verdict\":\"pass\",\"duration\":12,\"host\":\"box\"}",
                    0),
            0u)
      << h.substr(0, 300);
  // Number 148 is even and has no summary, so it is listed as incomplete with a duration of 0
  // instead of being left out.
  EXPECT_NE(h.find("{\"id\":\"" + journal_id(148) + "\",\"preset\":\"rapid\",\"gpu\":\"RTX 148\","
                   "\"started\":1700000000.5,\"verdict\":\"incomplete\",\"duration\":0,\"host\":\"box\"}"),
            std::string::npos);
  // Of the numbers 0 to 149 the newest hundred are kept, so 150 - 100 = 50 is the oldest one
  // listed and 49 the first one dropped.
  EXPECT_NE(h.find(journal_id(50)), std::string::npos);
  EXPECT_EQ(h.find(journal_id(49)), std::string::npos);
}

TEST_F(RunFixture, HistoryOfARealRunAndOfNoDirectory) {
  Runner& r = make_runner();
  // Asked before a run has been made, when there are no journals to list, the history is an empty
  // list and not an error.
  EXPECT_EQ(r.history_json(), "[]");
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  run({script_step("ok", "ok")});
  std::string h = r.history_json();
  EXPECT_NE(h.find("{\"id\":\"" + r.run_id() + "\",\"preset\":\"test\",\"gpu\":\"Test card\","), std::string::npos) << h;
  EXPECT_NE(h.find("\"verdict\":\"pass\""), std::string::npos);
}

TEST_F(RunFixture, ReportReturnsTheJournalAndRefusesBadIds) {
  Runner& r = make_runner();
  make_dirs(data + "/runs");
  // The length is given so that exactly these 16 bytes are used. They include a control byte and
  // one that is not valid UTF-8, because a report has to be returned byte for byte.
  std::string body = std::string("{\"n\":0}\r\n\x01\xff tail", 16);
  write_text(data + "/runs/20260101-101010.jsonl", body);
  // This file really exists where "../secret" would lead from the runs directory, so the refusal
  // below cannot be explained by a missing file.
  write_text(data + "/secret.jsonl", "secret");
  std::string out;
  EXPECT_TRUE(r.report("20260101-101010", out));
  EXPECT_EQ(out, body);
  // In order: a character that is not allowed, a path upwards, a path with a slash, an empty id,
  // one that is too long at 41 characters, and a well-formed id that has no journal.
  for (const std::string& id : {std::string("20260101.101010"), std::string("../secret"), std::string("a/b"),
                                std::string(""), std::string(41, '1'), std::string("20260101-101011")}) {
    EXPECT_FALSE(r.report(id, out)) << id;
    // The string still held the earlier report, so this also shows that a refusal clears it.
    EXPECT_EQ(out, "") << id;
  }
  // Together with the refused 41 characters, this sets the longest accepted id at 40.
  write_text(data + "/runs/" + std::string(40, '1') + ".jsonl", "forty");
  EXPECT_TRUE(r.report(std::string(40, '1'), out));
  EXPECT_EQ(out, "forty");
}

TEST_F(RunFixture, JournalThatCannotBeOpenedLosesOnlyTheFile) {
  make_dirs(data);
  write_text(data + "/runs", "a file where the runs folder should be");
  // The tick reports an error on SM 1, which turns the verdict to fail and gives the run an
  // incident to record.
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"tick\",\"bad\":{\"1\":1}}\n{\"ev\":\"end\"}\n");
  std::string s = run({script_step("ok", "ok")});
  EXPECT_EQ(json_string(s, "verdict"), "fail");
  std::string st = runner->state_json(0);
  // Events are also kept in memory, so the live state stays complete while the journal file is
  // missing.
  EXPECT_NE(st.find("\"d\":{\"ev\":\"tick\""), std::string::npos);
  EXPECT_NE(st.find("\"d\":{\"ev\":\"summary\""), std::string::npos);
  EXPECT_EQ(runner->history_json(), "[]");
  // The incident file lies in the data directory itself and not under runs, so the blocked folder
  // does not affect it.
  EXPECT_EQ(file_lines(data + "/cores.jsonl").size(), 1u);
}

TEST_F(RunFixture, DamagedRecordFilesAreSkipped) {
  make_dirs(data);
  // Around two good records stand plain text, a line cut off in the middle, a blank line and an
  // empty object. The document below must hold the two good ones alone, in file order.
  write_text(data + "/cores.jsonl",
             "garbage\n{\"t\":1,\"ts\":\"100.5/13\",\"src\":\"driver\"}\n{\"ts\":\"cut\n\n{}\n{\"t\":2,\"sm\":4}\n");
  write_text(data + "/results.jsonl", "{\"t\":1,\"r\":{}}\n{broken\n");
  Runner& r = make_runner();
  // The stamp of an incident is known right after the start, because it is read back from the
  // file; without that, the same fault would be recorded again.
  EXPECT_EQ(r.incident_seen("100.5/13"), true);
  std::string doc = r.cores_json();
  EXPECT_NE(doc.find("\"incidents\":[{\"t\":1,\"ts\":\"100.5/13\",\"src\":\"driver\"},{\"t\":2,\"sm\":4}]"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"results\":[{\"t\":1,\"r\":{}}]"), std::string::npos) << doc;
}

TEST_F(RunFixture, ResetFilesAndTheCoresDocument) {
  make_dirs(data);
  // SM 12 has a place in its text and SM 7 has none, so the document lists 12 and leaves 7 out.
  // The remark and the blank line are passed over.
  write_text(data + "/smmap.txt", "# map\n\n12 Xid: (GPC 0, TPC 2, SM 1)\n7 nothing here\n");
  Runner& r = make_runner();
  EXPECT_EQ(r.reset_time("gpu"), 0);
  EXPECT_NE(r.cores_json().find("{\"map\":{\"12\":\"GPC0 / TPC2 / SM1\"},\"reset\":0.000000,"), std::string::npos);
  // An unknown group must not create a file, since the group becomes part of the file name.
  r.reset_cores("foo");
  r.reset_cores("cpu");
  std::string text;
  EXPECT_FALSE(read_file(data + "/cores-reset-foo.txt", text));
  ASSERT_TRUE(read_file(data + "/cores-reset-cpu.txt", text));
  // The time is in seconds since 1970, so a value above 1.7e9 shows a current clock reading and
  // not the 0 that stands for no reset.
  EXPECT_GT(r.reset_time("cpu"), 1.7e9);
  EXPECT_EQ(r.reset_time("gpu"), 0);
  EXPECT_EQ(text.back(), '\n');
  // After the point come three digits and the newline, so the point is 5 characters from the end:
  // in "1700000000.123\n", 15 characters long, it is at index 10.
  EXPECT_EQ(text.find('.'), text.size() - 5) << "three decimals: " << text;
}

TEST_F(RunFixture, XidIncidentsAreWrittenOnceAcrossRestarts) {
  make_dirs(data);
  write_text(data + "/smmap.txt", "21 (GPC 1, TPC 0, SM 1)\n");
  const std::string line =
      "1700000100.250000 NVRM: Xid (PCI:0000:01:00): 13, pid=4242, name=python3, Graphics SM Warp Exception on "
      "(GPC 1, TPC 0, SM 1): Illegal Instruction Encoding";
  {
    Runner& r = make_runner();
    // The same line is passed twice in one call, so duplicates have to be found within a batch as
    // well as against older records.
    r.xid_incidents({line, line}, false);
  }
  auto cores = file_lines(data + "/cores.jsonl");
  ASSERT_EQ(cores.size(), 1u);
  // An incident is identified by the log stamp and the Xid number joined with a slash.
  EXPECT_EQ(json_string(cores[0], "ts"), "1700000100.250000/13");
  EXPECT_EQ(json_string(cores[0], "src"), "driver");
  EXPECT_EQ(json_number(cores[0], "sm", -5), 21);
  // Destroying the runner drops what it remembers, so the next one can know the incident from the
  // file alone.
  runner.reset();
  Runner& again = make_runner();
  again.xid_incidents({line}, false);
  EXPECT_EQ(file_lines(data + "/cores.jsonl").size(), 1u) << "the stamp is known from cores.jsonl";
}

TEST_F(RunFixture, KernelLogXidLinesCountInsideARunOnly) {
  const std::string root = dir + "/noroot";  // where make_runner points the kernel log
  make_dirs(root + "/dev");
  make_dirs(root + "/proc");
  // Booted 1000 s ago, so kernel stamps (boot time + microseconds) are today's.
  const long long boot = static_cast<long long>(std::time(nullptr)) - 1000;
  write_text(root + "/proc/stat", "cpu 1 2 3\nbtime " + std::to_string(boot) + "\n");
  // Turns a wall time into the log's microseconds since boot; with the boot time above, the
  // current moment comes out near 1000000000.
  auto usec_at = [&](double wall) { return static_cast<long long>((wall - static_cast<double>(boot)) * 1e6); };
  const std::string own =
      "NVRM: Xid (PCI:0000:01:00): 13, pid=77, name=kovra-gpu, Graphics SM Warp Exception on (GPC 1, TPC 0, SM 1): "
      "Illegal Instruction";
  // The stamp of 5000000 microseconds is 5 s after boot, about 995 s before the test, so no run of
  // this test can cover it.
  std::string kmsg = "3,10,5000000,-;" + own + "\n";
  write_text(root + "/dev/kmsg", kmsg);
  script("slow", "{\"ev\":\"start\",\"test\":\"slow\"}\n!hang\n");
  Runner& r = make_runner();  // imports the log soon: the tester's own error outside a run is skipped
  EXPECT_TRUE(file_lines(data + "/cores.jsonl").empty());

  const double before_start = wall_now();
  // launch returns an empty string once the run has started and does not wait for its end. That
  // leaves time to change the log while the hanging worker keeps the run open.
  ASSERT_EQ(r.launch("test", {script_step("slow", "slow")}, test_card(), 87), "");
  // Waits until the worker's own start event has been recorded, so the line stamped next lies
  // inside the run for certain.
  ASSERT_TRUE(wait_for_record("\"test\":\"slow\""));
  // Read during the run, but logged before it started: not the run's (and the tester's own).
  kmsg += "3,11," + std::to_string(usec_at(before_start - 2)) + ",-;" + own + "\n";
  // Logged during the run's last moments and read only when it ends.
  const long long usec = usec_at(wall_now());
  kmsg += "3,12," + std::to_string(usec) + ",-;" + own + "\n";
  write_text(root + "/dev/kmsg", kmsg);
  // The log is read once more as the run ends, so the checks have to come after wait; stop alone
  // just asks for the end.
  r.stop();
  r.wait();

  auto cores = file_lines(data + "/cores.jsonl");
  ASSERT_EQ(cores.size(), 1u) << "only the line logged during the run";
  char stamp[48];
  // Builds the expected stamp from the same numbers: 1000250000 microseconds become the boot time
  // plus 1000 s, followed by ".250000". The padding to six digits keeps small fractions right.
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld", boot + usec / 1000000, usec % 1000000);
  EXPECT_EQ(json_string(cores[0], "ts"), std::string(stamp) + "/13");
  // The source is "run" here, while a fault of another program outside a run is recorded as
  // "driver".
  EXPECT_EQ(json_string(cores[0], "src"), "run");
  EXPECT_EQ(json_string(cores[0], "run"), r.run_id());
  EXPECT_EQ(json_string(cores[0], "loc"), "GPC1 / TPC0 / SM1");
  std::string s = r.last_summary();
  EXPECT_NE(s.find("\"xid\":[\"" + std::string(stamp) + " NVRM: Xid (PCI:0000:01:00): 13, pid=77,"), std::string::npos)
      << s;
  EXPECT_EQ(s.find("NVRM", s.find("NVRM") + 1), std::string::npos) << "one Xid line in the summary: " << s;
}

// Runs started within one second used to share an id, each truncating the journal of the one
// before. Every run keeps its own journal now.
TEST_F(RunFixture, QuickSuccessiveRunsKeepEveryJournal) {
  script("ok", "{\"ev\":\"start\"}\n{\"ev\":\"end\"}\n");
  // A set drops equal ids, so finding five in it after five runs proves that they all differ.
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    run({script_step("ok", "ok")});
    ids.insert(runner->run_id());
    std::vector<std::string> lines = journal();
    ASSERT_FALSE(lines.empty());
    // The first record of a journal names its run, so a file taken over by a later run would show
    // up here.
    EXPECT_NE(lines[0].find("\"id\":\"" + runner->run_id() + "\""), std::string::npos) << lines[0];
  }
  EXPECT_EQ(ids.size(), 5u);
  for (const std::string& id : ids) {
    // A suffix for runs of the same second may add just digits and hyphens, the characters that
    // report accepts in an id.
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || c == '-') << id;
    EXPECT_FALSE(file_lines(data + "/runs/" + id + ".jsonl").empty()) << id;
  }
  std::string h = runner->history_json();
  for (const std::string& id : ids) EXPECT_NE(h.find("{\"id\":\"" + id + "\""), std::string::npos) << id;
}

TEST_F(RunFixture, SameSecondIdsGetASuffixAndLinksAreNeverWrittenThrough) {
  make_dirs(data + "/runs");
  std::string runs = data + "/runs";
  write_text(data + "/victim", "precious");
  // The link takes the name with suffix -2 and points to a file with content. Opening that name
  // for writing would follow the link and destroy the target.
  ASSERT_EQ(::symlink((data + "/victim").c_str(), (runs + "/20260101-101010-2.jsonl").c_str()), 0);
  write_text(runs + "/20260101-101010.jsonl", "earlier run");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    std::string id;
    // Returns an open file, which the caller closes, and puts the name it found into id.
    FILE* f = create_journal(runs, "20260101-101010", id);
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    got.push_back(id);
  }
  // The plain name belongs to the earlier run and -2 to the link, so the first free suffix is 3.
  // Each later call finds one more name taken.
  EXPECT_EQ(got, (std::vector<std::string>{"20260101-101010-3", "20260101-101010-4", "20260101-101010-5"}));
  std::string text;
  ASSERT_TRUE(read_file(runs + "/20260101-101010.jsonl", text));
  EXPECT_EQ(text, "earlier run");
  ASSERT_TRUE(read_file(data + "/victim", text));
  EXPECT_EQ(text, "precious");
}

TEST_F(RunFixture, ReportIsServedOnlyFromARegularFile) {
  Runner& r = make_runner();
  make_dirs(data + "/runs");
  write_text(data + "/passwd", "root:x:0:0");
  // The id of the link is well formed, so the refusal has to come from the kind of file and not
  // from the check of the name.
  ASSERT_EQ(::symlink((data + "/passwd").c_str(), (data + "/runs/20260101-101010.jsonl").c_str()), 0);
  // Opening a FIFO for reading normally blocks until someone writes to it, so serving this one
  // carelessly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((data + "/runs/20260101-101011.jsonl").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((data + "/runs/20260101-101012.jsonl").c_str(), 0700), 0);
  std::string out;
  for (const char* id : {"20260101-101010", "20260101-101011", "20260101-101012"}) {
    EXPECT_FALSE(r.report(id, out)) << id;
    EXPECT_EQ(out, "") << id;
  }
  // The history passes over the same three entries, although their names look like journals.
  EXPECT_EQ(r.history_json(), "[]");
}
