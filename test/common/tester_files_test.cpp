// The tester's data files as both programs read them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/tester_files.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

TEST(TesterFiles, DefaultDataDir) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(tester_data_dir(), "/home/u/Library/Application Support/KovraGPU");
  setenv("HOME", "", 1);
  EXPECT_EQ(tester_data_dir(), "/tmp/Library/Application Support/KovraGPU");
  unsetenv("HOME");
  EXPECT_EQ(tester_data_dir(), "/tmp/Library/Application Support/KovraGPU");
  if (old) setenv("HOME", saved.c_str(), 1);
}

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
    std::filesystem::remove(file);
    if (!c.text.empty()) ASSERT_TRUE(write_file_atomic(file, c.text).empty());
    EXPECT_EQ(last_object_lines(file, 10), c.want) << c.name;
  }
  ASSERT_TRUE(write_file_atomic(file, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n").empty());
  EXPECT_EQ(last_object_lines(file, 2), (std::vector<std::string>{"{\"b\":2}", "{\"c\":3}"}));
  EXPECT_TRUE(last_object_lines(file, 0).empty());
}

TEST(TesterFiles, SmmapTextAndResetFiles) {
  TempDir d;
  EXPECT_EQ(read_smmap_text(d.path), "");
  ASSERT_TRUE(write_file_atomic(d.path + "/smmap.txt", "3 (GPC 0, TPC 1, SM 1)\n").empty());
  EXPECT_EQ(read_smmap_text(d.path), "3 (GPC 0, TPC 1, SM 1)\n");
  EXPECT_EQ(reset_file_path(d.path, "ram"), d.path + "/cores-reset-ram.txt");
  ASSERT_TRUE(write_reset_time(d.path, "gpu", 12.5));
  EXPECT_EQ(read_reset_time(d.path, "gpu"), 12.5);
  EXPECT_EQ(read_reset_time(d.path, ""), 12.5) << "no class is the card's file";
}

}  // namespace
