/*
 * Checks the shared text helpers: trimming at both ends, and file calls that report failure
 * through a non-empty message or, in read_file, through false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "common/text.h"

TEST(Text, Trim) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\n\n"), "");
}

TEST(Text, AtomicWriteAndDirs) {
  namespace fs = std::filesystem;
  // On POSIX a backslash is an ordinary character, so a\b must become one folder.
  std::string dir = testing::TempDir() + "kovra_text_test/a\\b/c";
  fs::remove_all(testing::TempDir() + "kovra_text_test");
  make_dirs(dir);
  ASSERT_TRUE(fs::is_directory(dir));
  std::string path = dir + "/f.txt";
  EXPECT_EQ(write_file_atomic(path, "one\n"), "");
  // The second write must replace the first text, not extend it.
  EXPECT_EQ(write_file_atomic(path, "two\n"), "");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(append_line(path, "three"), "");
  std::string got;
  ASSERT_TRUE(read_file(path, got));
  EXPECT_EQ(got, "two\nthree\n");
  EXPECT_NE(write_file_atomic(dir + "/missing/x", "y"), "");
  EXPECT_FALSE(read_file(dir + "/missing/x", got));
}
