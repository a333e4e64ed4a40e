// The tester's data files as both programs read them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "common/tester_files.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

TEST(TesterFiles, DefaultDataDir) {
  const char* old = getenv("HOME");
  // Copied at once, because the setenv below may invalidate the pointer that getenv gave.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(tester_data_dir(), "/home/u/Library/Application Support/KovraGPU");
  // A service without HOME: the password database's home, never a folder anyone may create in /tmp.
  setenv("HOME", "", 1);
  std::string from_passwd = tester_data_dir();
  unsetenv("HOME");
  // An empty HOME and a missing one must lead to the same folder.
  EXPECT_EQ(tester_data_dir(), from_passwd);
  // If HOME was unset at the start, the unsetenv above has already put that state back.
  if (old) setenv("HOME", saved.c_str(), 1);
  // rfind with position 0 looks only at the start of the text, so this is a prefix test.
  EXPECT_EQ(from_passwd.rfind("/tmp", 0), std::string::npos) << from_passwd;
  passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr) << "the test user needs an entry in the password database";
  EXPECT_EQ(from_passwd, std::string(pw->pw_dir) + "/Library/Application Support/KovraGPU");
}

// A file planted in the tester's folder (a shared place, or another user's) must neither block
// a reader, nor take it elsewhere, nor make it read without end.
TEST(TesterFiles, PlantedFilesAreNotFollowedOrReadWhole) {
  TempDir d;
  std::string secret = d.file("secret");
  // Holds a whole JSON object and a number, so a reader that followed the link would have data to
  // return and fail the checks for empty results.
  ASSERT_TRUE(write_file_atomic(secret, "{\"secret\":1}\n1234.5\n").empty());
  struct Planted {
    const char* what;
    std::string target;  // what cores.jsonl, results.jsonl, smmap.txt and cores-reset.txt point to
  } planted[] = {{"a FIFO", ""}, {"a link to another file", secret}, {"a link to /dev/zero", "/dev/zero"}};
  for (const Planted& p : planted) {
    // The distance from the start of the array is the case's index, which gives each case its own
    // folder.
    std::string dir = d.path + "/data_" + std::to_string(&p - planted);
    std::filesystem::create_directories(dir);
    for (const char* name : {"cores.jsonl", "results.jsonl", "smmap.txt", "cores-reset.txt"}) {
      std::string at = dir + "/" + name;
      if (p.target.empty()) {
        // Nobody writes to this FIFO, so a reader that opened it in blocking mode would hang the
        // test here instead of failing a check.
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::symlink(p.target.c_str(), at.c_str()), 0);
      }
    }
    EXPECT_TRUE(last_object_lines(dir + "/cores.jsonl", 5000).empty()) << p.what;
    EXPECT_TRUE(last_object_lines(dir + "/results.jsonl", 300).empty()) << p.what;
    EXPECT_EQ(read_smmap_text(dir), "") << p.what;
    EXPECT_EQ(read_reset_time(dir, "gpu"), 0) << p.what;
  }
  // A huge file gives its newest records, not an exhausted memory.
  std::string big = d.file("cores.jsonl");
  {
    // Twenty lines of about 1 MiB each stand between the first and the last record. The file has
    // only 22 lines, well under the limit of 5000, so a missing first record shows that the amount
    // read is limited by size and not just by line count.
    std::string filler(1u << 20, 'x');
    FILE* f = std::fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"first\":1}\n", f);
    for (int i = 0; i < 20; ++i) std::fprintf(f, "{\"pad\":\"%s\"}\n", filler.c_str());
    std::fputs("{\"last\":1}\n", f);
    std::fclose(f);
  }
  std::vector<std::string> lines = last_object_lines(big, 5000);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "{\"last\":1}");
  EXPECT_NE(lines.front(), "{\"first\":1}");
}

// A line counts only when it is one complete object by itself. In the last case {} is dropped as
// too short and the line ending in \r\n is dropped as well, which leaves only the z record.
TEST(TesterFiles, LastObjectLinesKeepOnlyWholeObjects) {
  TempDir d;
  ASSERT_FALSE(d.path.empty());
  const std::string file = d.path + "/cores.jsonl";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"missing file", "", {}},
      {"torn middle line", "{\"a\":1}\n{\"t\":2,\"msg\":\"cut}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"two objects on one line", "{\"a\":1}{\"b\":2}\n{\"c\":3}\n", {"{\"c\":3}"}},
      {"unterminated last line counts", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
      {"append in progress", "{\"a\":1}\n{\"b\":", {"{\"a\":1}"}},
      {"blank, short and array lines", "\n   \n{}\n[1]\n{\"a\":1}\r\n{\"z\":0}\n", {"{\"z\":0}"}},
  };
  for (const Case& c : cases) {
    // Removing the file keeps the cases apart, and an empty text means that no file is made at
    // all.
    std::filesystem::remove(file);
    if (!c.text.empty()) {
      ASSERT_TRUE(write_file_atomic(file, c.text).empty());
    }
    EXPECT_EQ(last_object_lines(file, 10), c.want) << c.name;
  }
  ASSERT_TRUE(write_file_atomic(file, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n").empty());
  // The limit keeps the newest records but returns them oldest first.
  EXPECT_EQ(last_object_lines(file, 2), (std::vector<std::string>{"{\"b\":2}", "{\"c\":3}"}));
  EXPECT_TRUE(last_object_lines(file, 0).empty());
}

// A missing smmap.txt reads as empty text, and an existing one comes back with its newline
// untouched.
TEST(TesterFiles, SmmapTextAndResetFiles) {
  TempDir d;
  EXPECT_EQ(read_smmap_text(d.path), "");
  ASSERT_TRUE(write_file_atomic(d.path + "/smmap.txt", "3 (GPC 0, TPC 1, SM 1)\n").empty());
  EXPECT_EQ(read_smmap_text(d.path), "3 (GPC 0, TPC 1, SM 1)\n");
  EXPECT_EQ(reset_file_path(d.path, "ram"), d.path + "/cores-reset-ram.txt");
  ASSERT_TRUE(write_reset_time(d.path, "gpu", 12.5));
  // 12.5 has an exact binary form, so a plain equality check is enough after the trip through
  // text.
  EXPECT_EQ(read_reset_time(d.path, "gpu"), 12.5);
  EXPECT_EQ(read_reset_time(d.path, ""), 12.5) << "no class is the card's file";
}

}  // namespace
