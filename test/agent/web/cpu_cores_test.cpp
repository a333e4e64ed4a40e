// Processor cores on a fixture sysfs tree: the cores document and taking CPUs off line.
#include <gtest/gtest.h>

#include "agent/web/cpu_cores.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

namespace {

// Gives back the raw text of one CPU's online file under the fixture root, trailing newline
// included, so callers compare with "0\n" or "1\n". The result of read_file is dropped; a failed
// read shows up as a mismatch in the caller.
std::string online_file(const FakeMachine& m, int cpu) {
  std::string s;
  read_file(m.root + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online", s);
  return s;
}

}  // namespace

// Four CPUs are expected although the online list names three: cpu2 is off line and must still get
// an entry, so the document cannot be built from that list alone.
TEST(CpuCores, EveryCpuWithStateAndTesterIncidents) {
  auto m = make_machine("intel_laptop");
  put(*m, "/sys/devices/system/cpu/online", "0-1,3\n");
  put(*m, "/sys/devices/system/cpu/cpu2/online", "0\n");
  std::string tester = scratch_dir("tester");
  // Six records probe the counting. The two cpu1 lines add up, the cpu3 crash counts with n = 0,
  // the line with "sm" and no "dev" belongs to no CPU, the t=50 line falls before the reset, and
  // the last line is cut off in the middle of a key.
  ASSERT_EQ(write_file_atomic(tester + "/cores.jsonl",
                              "{\"t\":100,\"src\":\"run\",\"run\":\"a\",\"dev\":\"cpu\",\"cpu\":1,\"kind\":\"mismatch\",\"n\":3,\"test\":\"x\"}\n"
                              "{\"t\":200,\"src\":\"run\",\"run\":\"a\",\"dev\":\"cpu\",\"cpu\":1,\"kind\":\"mismatch\",\"n\":2,\"test\":\"x\"}\n"
                              "{\"t\":300,\"src\":\"run\",\"run\":\"a\",\"dev\":\"cpu\",\"cpu\":3,\"kind\":\"crash\",\"n\":0,\"test\":\"x\"}\n"
                              "{\"t\":300,\"src\":\"run\",\"run\":\"a\",\"sm\":4,\"kind\":\"crash\",\"n\":0,\"test\":\"x\"}\n"
                              "{\"t\":50,\"src\":\"run\",\"run\":\"a\",\"dev\":\"cpu\",\"cpu\":0,\"kind\":\"mismatch\",\"n\":9,\"test\":\"x\"}\n"
                              "{\"t\":400,\"dev\":\"cpu\",\"cpu\":0,\"kin"),
            "");
  ASSERT_EQ(write_file_atomic(tester + "/cores-reset-cpu.txt", "60\n"), "");  // hides the t=50 line
  std::string doc = cpu_cores_json(env_of(m), tester);
  std::vector<std::string> cpus = items(member(doc, "cpus"));
  ASSERT_EQ(cpus.size(), 4u);
  EXPECT_EQ(cpus[0], "{\"cpu\":0,\"online\":true,\"hotplug\":false,\"can_offline\":false,\"incidents\":0,\"mismatches\":0,\"crashes\":0,\"last\":0}");
  // For cpu1, incidents counts records (2), mismatches sums their n (3 + 2 = 5), and last is the
  // newest t (200).
  EXPECT_EQ(cpus[1], "{\"cpu\":1,\"online\":true,\"hotplug\":true,\"can_offline\":true,\"incidents\":2,\"mismatches\":5,\"crashes\":0,\"last\":200}");
  EXPECT_EQ(member(cpus[2], "online"), "false");
  // A CPU that is already off cannot be taken off again, so can_offline is false here.
  EXPECT_EQ(member(cpus[2], "can_offline"), "false");
  EXPECT_EQ(member(cpus[3], "crashes"), "1");
  // This top-level member is a count, not a list: cpu0, cpu1 and cpu3 make 3.
  EXPECT_EQ(member(doc, "online"), "3");
  EXPECT_EQ(member(doc, "root"), "true");
  EXPECT_EQ(member(doc, "reset"), "60");
  // Two records for cpu1 and one for cpu3. The total leaves out the same lines as the per-CPU
  // counts do.
  EXPECT_EQ(member(doc, "incidents"), "3");
  // No tester data: every count 0.
  EXPECT_EQ(member(items(member(cpu_cores_json(env_of(m), scratch_dir("empty")), "cpus"))[1], "mismatches"), "0");
}

// Pins the edge of the reset filter with fractional times on both sides of 60: a record is dropped
// when t < 60 and kept when t >= 60.
TEST(CpuCores, TheResetHidesOnlyWhatIsOlder) {
  auto m = make_machine("intel_laptop");
  std::string tester = scratch_dir("tester");
  ASSERT_EQ(write_file_atomic(tester + "/cores.jsonl",
                              "{\"t\":59.5,\"dev\":\"cpu\",\"cpu\":0,\"kind\":\"mismatch\",\"n\":1}\n"
                              "{\"t\":60,\"dev\":\"cpu\",\"cpu\":1,\"kind\":\"mismatch\",\"n\":2}\n"
                              "{\"t\":60.5,\"dev\":\"cpu\",\"cpu\":1,\"kind\":\"crash\",\"n\":0}\n"),
            "");
  ASSERT_EQ(write_file_atomic(tester + "/cores-reset-cpu.txt", "60\n"), "");
  std::string doc = cpu_cores_json(env_of(m), tester);
  std::vector<std::string> cpus = items(member(doc, "cpus"));
  // Only the first two entries are read below, so a lower bound is enough; it stops the test
  // before an index goes past the end.
  ASSERT_GE(cpus.size(), 2u);
  EXPECT_EQ(member(cpus[0], "incidents"), "0");  // 59.5: before the reset
  EXPECT_EQ(member(cpus[1], "incidents"), "2");  // 60 is the reset moment itself and counts
  EXPECT_EQ(member(cpus[1], "mismatches"), "2");
  EXPECT_EQ(member(doc, "incidents"), "2");
}

// An empty return string means success, any other text is the refusal. The second call swaps the
// two parameters to show that their order in the query does not matter.
TEST(CpuCores, BlockWritesTheOnlineFile) {
  auto m = make_machine("intel_laptop");
  hw::Env env = env_of(m);
  EXPECT_EQ(cpu_block(env, "cpu=2&on=0"), "");
  EXPECT_EQ(online_file(*m, 2), "0\n");
  EXPECT_EQ(cpu_block(env, "on=1&cpu=2"), "");
  EXPECT_EQ(online_file(*m, 2), "1\n");
  EXPECT_EQ(cpu_block(env, "cpu=3&on=1"), "");  // already on line: nothing to do
}

// Each case matches a fragment of the message, so the rest of the wording may change. A missing
// cpu and a malformed one share a text, as do a missing on and an on other than 0 or 1.
TEST(CpuCores, RefusalsAreClear) {
  auto m = make_machine("intel_laptop");
  hw::Env env = env_of(m);
  struct Case {
    const char* query;
    const char* text;  // a part of the refusal
  } cases[] = {
      {"cpu=abc&on=0", "Număr de procesor logic greșit"},
      {"cpu=-1&on=0", "Număr de procesor logic greșit"},
      {"on=0", "Număr de procesor logic greșit"},
      {"cpu=1&on=2", "on=0 (oprește) sau on=1"},
      {"cpu=1", "on=0 (oprește) sau on=1"},
      {"cpu=9&on=0", "Procesorul logic 9 nu există"},
      {"cpu=0&on=0", "fără hotplug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The streamed call on the right runs only when the expectation fails, to print the full
    // message.
    EXPECT_NE(cpu_block(env, c.query).find(c.text), std::string::npos) << cpu_block(env, c.query);
  }
  // The last CPU on line stays on (here cpu0, without an online file, is off the kernel's list).
  for (int i : {2, 3}) put(*m, "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/online", "0\n");
  // The list is rewritten along with the files of cpu2 and cpu3, leaving cpu1 as the only CPU on
  // line. Its own file still reads "1\n", which the check after the refusal relies on.
  put(*m, "/sys/devices/system/cpu/online", "1\n");
  EXPECT_NE(cpu_block(env, "cpu=1&on=0").find("ultimul pornit"), std::string::npos);
  EXPECT_EQ(online_file(*m, 1), "1\n");
  // Without root nothing is written.
  auto m2 = make_machine("intel_laptop");
  // A second machine is needed because cpu2 is already off on the first one. Here its file starts
  // as "1\n", so an unwanted write would be seen.
  hw::Env user = env_of(m2);
  user.is_root = [] { return false; };
  EXPECT_NE(cpu_block(user, "cpu=2&on=0").find("drepturi de root"), std::string::npos);
  EXPECT_EQ(online_file(*m2, 2), "1\n");
}
