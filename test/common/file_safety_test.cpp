// Files written where someone else may have planted links, and lines torn by a crash.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

std::string text_of(const std::string& p) {
  std::string s;
  read_file(p, s);
  return s;
}

}  // namespace

TEST(FileSafety, PlantedTmpLinkIsReplacedNotFollowed) {
  TempDir d;
  std::string victim = d.path + "/victim";
  ASSERT_EQ(write_file_atomic(victim, "precious\n"), "");
  std::string path = d.path + "/alerts.jsonl";
  // Takes the writer's temporary name in advance. Opening it through the link would put "new" into
  // the victim.
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  EXPECT_EQ(write_file_atomic(path, "new\n"), "");
  EXPECT_EQ(text_of(victim), "precious\n");
  EXPECT_EQ(text_of(path), "new\n");
  struct stat st;
  // lstat does not follow links, so a regular file here means that path itself is one, not a link
  // moved into place.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(::lstat((path + ".tmp").c_str(), &st), 0);
}

TEST(FileSafety, AppendNeverFollowsALink) {
  TempDir d;
  std::string victim = d.path + "/passwd";
  ASSERT_EQ(write_file_atomic(victim, "root:x:0:0\n"), "");
  std::string path = d.path + "/results.jsonl";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  // These functions return an error text, empty on success, so a non-empty result is the refusal.
  EXPECT_NE(append_line(path, "{\"a\":1}"), "");
  EXPECT_EQ(text_of(victim), "root:x:0:0\n");
}

TEST(FileSafety, AppendEndsATornLineFirst) {
  TempDir d;
  std::string path = d.path + "/events.jsonl";
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "{\"b\":2}\n"},
      {"{\"a\":1}\n", "{\"a\":1}\n{\"b\":2}\n"},
      {"{\"a\":1}\n{\"t\":5,\"le", "{\"a\":1}\n{\"t\":5,\"le\n{\"b\":2}\n"},
  };
  for (const auto& c : cases) {
    // Each case starts without the file. An empty "before" leaves it absent, so append_line has to
    // create it.
    std::filesystem::remove(path);
    if (!c.before.empty()) {
      ASSERT_EQ(write_file_atomic(path, c.before), "");
    }
    EXPECT_EQ(append_line(path, "{\"b\":2}"), "");
    // In the torn case the half line stays as it was and gets a line break, so the new record
    // stands on a line of its own and can still be parsed.
    EXPECT_EQ(text_of(path), c.after) << c.before;
  }
}

TEST(FileSafety, PrivateDirsAreOwnerOnlyAndRefuseSharedPlacesOfOthers) {
  TempDir d;
  std::string mine = d.path + "/state/kovra";
  EXPECT_EQ(make_private_dirs(mine), "");
  struct stat st;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A shared directory like /tmp: anyone may create names in it.
  std::string shared = d.path + "/tmp";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask; chmod sets the write bits for everyone and the sticky bit
  // exactly.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::string elsewhere = d.path + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The link's target belongs to us, so only the link itself can be the reason for the refusal.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (shared + "/.local").c_str()), 0);
  EXPECT_NE(make_private_dirs(shared + "/.local/state/kovra").find("symbolic link"), std::string::npos);
  // The refusal must come before anything is created through the link.
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/state"));
  // Our own directory there is fine.
  EXPECT_EQ(make_private_dirs(shared + "/own/state"), "");
  // Giving a directory to another user needs root, so other runs leave this part out.
  if (::geteuid() == 0) {
    std::string theirs = shared + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(make_private_dirs(theirs + "/state"), theirs + " belongs to another user; not used");
    EXPECT_FALSE(std::filesystem::exists(theirs + "/state"));
  }
}
