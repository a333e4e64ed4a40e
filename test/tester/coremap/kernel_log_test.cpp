/*
 * Checks that kernel messages from two sources, the journalctl command and kmsg records, come out
 * as the same kind of line, starting with a Unix time. read_kernel_log asks the journal first and
 * turns to dev/kmsg under the source's root when that gives nothing. The cursor links successive
 * calls: since holds the newest journal stamp and next_seq the next kmsg sequence number, so a
 * caller must keep one cursor to receive only new lines. Scripts and files in a temporary
 * directory play the machine's part, which keeps the tests independent of its real log and
 * permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "test/support/temp_dir.h"
#include "tester/coremap/kernel_log.h"
#include "tester/coremap/xid.h"

namespace {

using Lines = std::vector<std::string>;

// Only complete lines that begin with a time stamp are kept. The boot header, the blank line and
// the unstamped line go, and so does the last line, whose missing newline shows it was cut off.
TEST(KernelLog, JournalOutput) {
  const std::string out =
      "-- Boot 1234 --\n"
      "1765870000.000001 host kernel: old line\n"
      "\n"
      "1765870000.500000 host kernel: NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1)\n"
      "host kernel: no stamp\n"
      "1765870001.000000 host kernel: newer\n"
      "1765870002.000000 host kernel: cut off wi";
  EXPECT_EQ(journal_lines(out, 0),
            (Lines{"1765870000.000001 host kernel: old line",
                   "1765870000.500000 host kernel: NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1)",
                   "1765870001.000000 host kernel: newer"}));
  // The bound is exclusive: the line stamped exactly 1765870000.5 was already returned by the read
  // that set it, so it must not come again.
  EXPECT_EQ(journal_lines(out, 1765870000.5), (Lines{"1765870001.000000 host kernel: newer"}));
  EXPECT_TRUE(journal_lines("", 0).empty());
}

// A record is priority, sequence, microseconds since boot and flags, then a semicolon and the
// message. The stamp is boot time plus microseconds: 1765800000 + 12345678 / 1000000 =
// 1765800012.345678. Indented property lines and malformed records are skipped, and only the first
// semicolon separates, so "a;b" survives whole.
TEST(KernelLog, KmsgRecords) {
  const std::string raw =
      "6,100,5000000,-;first message\n"
      " SUBSYSTEM=pci\n"
      " DEVICE=+pci:0000:01:00.0\n"
      "4,101,12345678,-;NVRM: Xid (PCI:0000:01:00): 13, name=a, (GPC 1, TPC 0, SM 1)\n"
      "broken record without a separator\n"
      "x,y,z;bad numbers\n"
      "3,102,999,c;a;b\n";
  uint64_t next = 0;
  EXPECT_EQ(kmsg_lines(raw, 1765800000, next),
            (Lines{"1765800005.000000 first message",
                   "1765800012.345678 NVRM: Xid (PCI:0000:01:00): 13, name=a, (GPC 1, TPC 0, SM 1)",
                   "1765800000.000999 a;b"}));
  // One past the highest sequence number seen, 102; the same raw text read again with it gives
  // nothing.
  EXPECT_EQ(next, 103u);
  // Only records not returned before.
  EXPECT_TRUE(kmsg_lines(raw, 1765800000, next).empty());
  // The bound is inclusive here: starting from 101 returns records 101 and 102.
  uint64_t from101 = 101;
  EXPECT_EQ(kmsg_lines(raw, 1765800000, from101).size(), 2u);
}

// The btime line of proc/stat gives the boot time in Unix seconds. Without the file the result is
// 0, and a trailing slash on the root does no harm.
TEST(KernelLog, BootTime) {
  TempDir d;
  EXPECT_EQ(boot_time(d.path), 0);
  ASSERT_EQ(::mkdir((d.path + "/proc").c_str(), 0755), 0);
  ASSERT_TRUE(write_file_atomic(d.path + "/proc/stat", "cpu  1 2 3\nintr 5\nbtime 1765800000\nprocesses 9\n").empty());
  EXPECT_EQ(boot_time(d.path), 1765800000);
  EXPECT_EQ(boot_time(d.path + "/"), 1765800000);
}

TEST(KernelLog, FallsBackToKmsgAndReadsOnlyNewRecords) {
  TempDir d;
  ASSERT_EQ(::mkdir((d.path + "/proc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d.path + "/dev").c_str(), 0755), 0);
  ASSERT_TRUE(write_file_atomic(d.path + "/proc/stat", "btime 1765800000\n").empty());
  const std::string kmsg = d.path + "/dev/kmsg";
  ASSERT_TRUE(append_line(kmsg, "6,1,1000000,-;hello").empty());
  ASSERT_TRUE(
      append_line(kmsg, "3,2,2500000,-;NVRM: Xid (PCI:0000:01:00): 31, pid=9, name=python3, GPC2 GPCCLIENT_T1_11 "
                        "faulted @ 0x7f1_23456000")
          .empty());
  KernelLogSource src;
  // No such program exists, so the read has to fall back to kmsg.
  src.journalctl = d.path + "/no-journalctl";
  src.root = d.path;
  KernelLogCursor cur;
  Lines first = read_kernel_log(cur, src);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "1765800001.000000 hello");
  EXPECT_EQ(cur.next_seq, 3u);
  // The file still holds both records; next_seq = 3 is what holds them back.
  EXPECT_TRUE(read_kernel_log(cur, src).empty());
  ASSERT_TRUE(append_line(kmsg, "6,3,3000000,-;later").empty());
  EXPECT_EQ(read_kernel_log(cur, src), (Lines{"1765800003.000000 later"}));

  // The stamps are Unix seconds, so the Xid reader takes them as they are.
  std::set<std::string> seen;
  // Boot time plus 2.5 seconds gives 1765800002.5, which passes the lower bound of 1765800002. The
  // "hello" line is no Xid and yields no record.
  auto recs = xid_records(first, 1765800002, false, "", seen, {});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(recs[0].find("\"ts\":\"1765800002.500000/31\""), std::string::npos) << recs[0];
}

TEST(KernelLog, JournalWhenItAnswers) {
  TempDir d;
  const std::string script = d.path + "/journalctl";
  const std::string args = d.path + "/args.txt";
  // The script appends its arguments on each call, so the test can compare the command lines of
  // both reads.
  ASSERT_TRUE(write_file_atomic(script,
                                "#!/bin/sh\n"
                                "echo \"$@\" >> '" + args + "'\n"
                                "echo '1765870000.250000 host kernel: NVRM: Xid (PCI:0000:01:00): 13, (GPC 1, TPC 0, SM 1)'\n"
                                "echo '1765870001.000000 host kernel: other'\n")
                  .empty());
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  KernelLogSource src;
  src.journalctl = script;
  // A root that does not exist leaves the journal as the only possible origin of the lines.
  src.root = d.path + "/nothing";
  KernelLogCursor cur;
  EXPECT_EQ(read_kernel_log(cur, src).size(), 2u);
  // The cursor moves to the newest stamp returned, not to the current time, so a line logged
  // during the read is not passed over.
  EXPECT_DOUBLE_EQ(cur.since, 1765870001.0);
  EXPECT_TRUE(read_kernel_log(cur, src).empty());  // the fake journal repeats itself; nothing is newer
  std::string called;
  ASSERT_TRUE(read_file(args, called));
  // A fresh cursor asks for at most 400 lines of the current boot. Later reads ask from the last
  // stamp on; journalctl includes that moment, so the repeated line has to be filtered afterwards.
  EXPECT_EQ(called,
            "-k -q --no-pager -o short-unix -b -n 400\n"
            "-k -q --no-pager -o short-unix --since @1765870001.000000\n");
}

TEST(KernelLog, NeitherSourceGivesNothing) {
  TempDir d;
  KernelLogSource src;
  src.journalctl = d.path + "/none";
  src.root = d.path;
  KernelLogCursor cur;
  EXPECT_TRUE(read_kernel_log(cur, src).empty());
  // A read that gives nothing leaves the cursor at its starting value.
  EXPECT_EQ(cur.since, 0);
}

TEST(KernelLog, SimulatedLogNamedByTheEnvironment) {
  ::unsetenv("KOVRA_KMSG");
  KernelLogSource sys = kernel_log_source_from_env();
  EXPECT_EQ(sys.journalctl, "journalctl");
  EXPECT_EQ(sys.root, "/");
  EXPECT_EQ(sys.kmsg, "");

  TempDir d;
  const std::string file = d.path + "/kmsg";
  ::setenv("KOVRA_KMSG", file.c_str(), 1);
  // The variable is read when the source is built, so it can be unset right after without changing
  // sim.
  KernelLogSource sim = kernel_log_source_from_env();
  ::unsetenv("KOVRA_KMSG");
  EXPECT_EQ(sim.journalctl, "") << "only the named file, never the machine's journal";
  EXPECT_EQ(sim.kmsg, file);
  EXPECT_EQ(kernel_log_access(sim), "") << "a log nothing has written to yet is readable";
  ASSERT_TRUE(append_line(file, "3,0,1500000,-;NVRM: Xid (PCI:0000:01:00): 43, pid=5, name=x, Ch 00000010").empty());
  KernelLogCursor cur;
  Lines got = read_kernel_log(cur, sim);
  ASSERT_EQ(got.size(), 1u);
  // This test provides no btime, so only the text after the stamp is compared.
  EXPECT_NE(got[0].find(" NVRM: Xid (PCI:0000:01:00): 43,"), std::string::npos);
}

TEST(KernelLog, AccessNeedsALineFromTheJournalOrAnOpenableKmsg) {
  TempDir d;
  const std::string talks = d.path + "/journal-talks";
  const std::string silent = d.path + "/journal-silent";
  ASSERT_TRUE(write_file_atomic(talks, "#!/bin/sh\necho '1765870000.250000 host kernel: Linux version 6'\n").empty());
  // This script succeeds but prints nothing: a clean exit alone does not count as access.
  ASSERT_TRUE(write_file_atomic(silent, "#!/bin/sh\nexit 0\n").empty());
  ASSERT_EQ(::chmod(talks.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(silent.c_str(), 0755), 0);

  KernelLogSource src;
  src.root = d.path;  // no dev/kmsg under it
  src.journalctl = talks;
  EXPECT_EQ(kernel_log_access(src), "");
  // A journal that shows this user no kernel line (no permission) and no kmsg to fall back on.
  src.journalctl = silent;
  // The reason given is the system's error for opening kmsg, the last source tried.
  EXPECT_EQ(kernel_log_access(src), "the kernel log cannot be read: No such file or directory");
  ASSERT_EQ(::mkdir((d.path + "/dev").c_str(), 0755), 0);
  ASSERT_TRUE(write_file_atomic(d.path + "/dev/kmsg", "").empty());
  // An empty kmsg is enough, since being able to open it is what counts.
  EXPECT_EQ(kernel_log_access(src), "");
}

}  // namespace
