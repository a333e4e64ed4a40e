/*
 * Follows NVRM Xid lines from raw kernel log text to the JSON records kept in cores.jsonl.
 * parse_xid_line filters a line and splits it into fields; xid_records adds the SM number from the
 * map, the run and the source, and leaves out stamps already in the caller's seen set. That set is
 * updated by each call and can be rebuilt with load_seen_ts, but the caller has to append the
 * records to the file itself for this to work after a restart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "test/support/temp_dir.h"
#include "tester/coremap/core_map.h"
#include "tester/coremap/xid.h"

namespace {

// A fault of the tester's own process, in the form that spells out GPC, TPC and SM.
const std::string kOwn =
    "1765870000.123456 host kernel: NVRM: Xid (PCI:0000:01:00): 13, pid=4321, name=kovra-gpu, Graphics SM Warp "
    "Exception on (GPC 1, TPC 0, SM 1): Out Of Range Address";
// A fault of another process, in the client form and 100 seconds later, so a reset can fall
// between the two.
const std::string kClient =
    "1765870100.5 host kernel: NVRM: Xid (PCI:0000:01:00): 31, pid=777, name=python3, Ch 00000010, intr 00000000. "
    "MMU Fault: ENGINE GRAPHICS GPC2 GPCCLIENT_T1_11 faulted @ 0x7f1_23456000. Fault is of type FAULT_PDE";

TEST(Xid, OwnProcessSkippedOutsideRuns) {
  std::set<std::string> seen;
  EXPECT_TRUE(xid_records({kOwn}, 0, false, "", seen, {}).empty());
  // A skipped line must not be marked as seen, or the same line could not be recorded by the call
  // below.
  EXPECT_TRUE(seen.empty());
  auto recs = xid_records({kOwn}, 0, true, "20261216-101500", seen, {});
  ASSERT_EQ(recs.size(), 1u);
  // The time is rounded to two decimals, while ts keeps the stamp's original text plus the Xid
  // number, which makes it exact enough to serve as the duplicate key. With an empty map the SM is
  // -1, but the place is still shown.
  EXPECT_EQ(recs[0],
            "{\"t\":1765870000.12,\"ts\":\"1765870000.123456/13\",\"src\":\"run\",\"run\":\"20261216-101500\","
            "\"sm\":-1,\"loc\":\"GPC1 / TPC0 / SM1\",\"kind\":\"xid\",\"xid\":13,\"proc\":\"kovra-gpu\","
            "\"msg\":\"Xid (PCI:0000:01:00): 13, pid=4321, name=kovra-gpu, Graphics SM Warp Exception on (GPC 1, "
            "TPC 0, SM 1): Out Of Range Address\"}");
  EXPECT_EQ(seen, (std::set<std::string>{"1765870000.123456/13"}));
}

TEST(Xid, ClientFormAttributedThroughTheMap) {
  SmMap map = {{"GPC2/T1_11", 23}, {"GPC1/T1_1", 3}};
  std::set<std::string> seen;
  // Outside a run kOwn is dropped, and the run name passed in is not written to the driver record.
  // The client number 11 is looked up as GPC2/T1_11, giving SM 23.
  auto recs = xid_records({kClient, kOwn}, 0, false, "ignored", seen, map);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(recs[0].find("\"ts\":\"1765870100.5/31\",\"src\":\"driver\",\"run\":\"\",\"sm\":23,"
                         "\"loc\":\"GPC2 / TPC5 / SM1\",\"kind\":\"xid\",\"xid\":31,\"proc\":\"python3\""),
            std::string::npos)
      << recs[0];
  recs = xid_records({kOwn}, 0, true, "r", seen, map);
  ASSERT_EQ(recs.size(), 1u);
  // TPC 0, SM 1 becomes 0 * 2 + 1, so the key GPC1/T1_1 finds SM 3.
  EXPECT_NE(recs[0].find("\"sm\":3,"), std::string::npos);
}

// A line is kept only with a finite stamp not older than since, an Xid and a place. The Xid 79
// line has no place, and the GPU line has a place but no Xid. The line that faulted at address
// zero is dropped although it has all of these.
TEST(Xid, LineFilters) {
  struct Case {
    std::string line;
    double since;
    bool kept;
  } cases[] = {
      {kClient, 0, true},
      {kClient, 1765870100.5, true},  // not older than the reset
      {kClient, 1765870100.6, false},
      {"1765870200 kernel: NVRM: Xid (PCI:0000:01:00): 31, name=x, GPC0 GPCCLIENT_T1_1 faulted @ 0x0_00000000", 0,
       false},
      {"1765870200 kernel: NVRM: GPU at PCI:0000:01:00: GPU-1234 (GPC 1, TPC 0, SM 1)", 0, false},
      {"1765870200 kernel: NVRM: Xid (PCI:0000:01:00): 79, GPU has fallen off the bus.", 0, false},
      {"junk NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1)", 0, false},
      {"nan NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1)", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    XidLine x;
    EXPECT_EQ(parse_xid_line(c.line, c.since, false, x), c.kept) << c.line;
  }
}

TEST(Xid, FieldsOfAParsedLine) {
  XidLine x;
  // The message starts at "Xid" and loses its trailing blanks and line ending, which also keeps
  // them out of the process name. Without a number after the Xid the field is 0, and the line is
  // still accepted.
  ASSERT_TRUE(parse_xid_line("1700000000.25 NVRM: Xid   (GPC 0, TPC 1, SM 0) no number, name=game  \r\n", 0, false, x));
  EXPECT_DOUBLE_EQ(x.t, 1700000000.25);
  EXPECT_EQ(x.ts_text, "1700000000.25");
  EXPECT_EQ(x.msg, "Xid   (GPC 0, TPC 1, SM 0) no number, name=game");
  EXPECT_EQ(x.proc, "game");
  EXPECT_EQ(x.key, "GPC0/T1_2");
  EXPECT_EQ(x.xid, 0);
  ASSERT_TRUE(parse_xid_line("5 NVRM: Xid (PCI:0000:02:00): 43, pid=1, name=kovra-gpu-old, (GPC 1, TPC 0, SM 0)", 0,
                             false, x));
  EXPECT_EQ(x.proc, "kovra-gpu-old");  // only the exact name is the tester's own
  EXPECT_EQ(x.xid, 43);
  EXPECT_TRUE(is_xid_line(kOwn));
  EXPECT_FALSE(is_xid_line("NVRM: loading NVIDIA UNIX x86_64 Kernel Module"));
}

// The message is 48 plain bytes followed by 400 bytes of two-byte letters, well over the 300-byte
// cap. A cut that would split a letter must give up one more byte, so 299 is allowed too, and the
// text must end in a whole letter.
TEST(Xid, LongMessageCutOnACharacterBoundary) {
  std::string tail;
  for (int i = 0; i < 200; ++i) tail += "ă";  // two bytes each
  std::set<std::string> seen;
  auto recs = xid_records({"9 NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1) x" + tail}, 0, false, "", seen, {});
  ASSERT_EQ(recs.size(), 1u);
  const size_t at = recs[0].find("\"msg\":\"") + 7;
  // The offset 7 skips the opening of the msg member, and the 2 removes the closing quote and
  // brace; this relies on msg being the last member.
  const std::string msg = recs[0].substr(at, recs[0].size() - 2 - at);
  EXPECT_LE(msg.size(), 300u);
  EXPECT_GE(msg.size(), 299u);
  EXPECT_EQ(msg.substr(msg.size() - 2), "ă");
}

TEST(Xid, DeduplicationSurvivesARestart) {
  TempDir d;
  std::set<std::string> seen = load_seen_ts(d.path);
  // The same line twice in one call gives one record, so stamps are added while the batch is being
  // worked through.
  auto first = xid_records({kClient, kClient}, 0, false, "", seen, {});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(xid_records({kClient}, 0, false, "", seen, {}).empty());
  for (const auto& r : first) ASSERT_TRUE(append_line(d.path + "/cores.jsonl", r).empty());
  // A new process rebuilds the stamps from the file and still writes nothing new.
  std::set<std::string> again = load_seen_ts(d.path);
  EXPECT_TRUE(xid_records({kClient}, 0, false, "", again, {}).empty());
  // Same time stamp, other Xid number: a different incident.
  std::string other = kClient;
  // The stamp becomes 1765870100.5/45, which differs from the stored one only in its number.
  other.replace(other.find("): 31,"), 6, "): 45,");
  EXPECT_EQ(xid_records({other}, 0, false, "", again, {}).size(), 1u);
}

TEST(Xid, ResetHidesOlderLines) {
  TempDir d;
  // The reset lies between kOwn at about 1765870000 and kClient at about 1765870100.
  ASSERT_TRUE(write_reset_time(d.path, "gpu", 1765870050));
  std::set<std::string> seen;
  const double since = read_reset_time(d.path, "gpu");
  // The call is made as inside a run, so kOwn can be missing only because of its age, not because
  // of its process.
  auto recs = xid_records({kOwn, kClient}, since, true, "r1", seen, {});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(recs[0].find("\"xid\":31"), std::string::npos);
}

}  // namespace
