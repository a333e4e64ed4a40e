// Runs build/kovrad for the paths that end before the agent starts listening.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

// Status stays -1 when the fork or the wait fails or a signal ends the child, so a crash cannot
// pass for an expected exit code.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs kovrad with HOME = `home` (unset when empty); its output goes to files in `dir`.
Outcome run_kovrad(const TempDir& dir, const std::string& home, const std::vector<std::string>& args) {
  std::string out_path = dir.file("stdout.txt"), err_path = dir.file("stderr.txt");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit codes 126 here and 127 after a failed execv differ from the 0 and 2 the tests expect,
    // so a broken setup shows up as a failure.
    if (o < 0 || e < 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    if (home.empty())
      unsetenv("HOME");
    else
      setenv("HOME", home.c_str(), 1);
    // execv wants non-const pointers but does not change the strings; the list must end with a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(KOVRAD_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KOVRAD_EXE, argv.data());
    _exit(127);
  }
  Outcome r;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  // Both files are read after the wait, when the child has finished writing to them.
  read_file(out_path, r.out);
  read_file(err_path, r.err);
  return r;
}

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

TEST(KovradCli, VersionAndLicenseEndBeforeTheFileIsRead) {
  TempDir d;
  make_dirs(d.file(".config/kovra"));
  // The port line is unusable on purpose: had the file been parsed, stderr would not stay empty
  // below.
  ASSERT_EQ(write_file_atomic(d.file(".config/kovra/kovra.conf"), "\xff\xfe garbage = = =\nport = x\n"), "");
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--port", "1", "--license"},
                                        {"--config", "/nonexistent", "--version"}}) {
    Outcome r = run_kovrad(d, d.path, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(starts_with(r.out, "Kovra Monitor 1.2.1-beta\n")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(exists(d.file(".local/state/kovra")));
}

TEST(KovradCli, OnceReportsIgnoredLinesAndCreatesNoStateDirectory) {
  TempDir d;
  make_dirs(d.file(".config/kovra"));
  const std::string conf = d.file(".config/kovra/kovra.conf");
  // A UTF-8 byte order mark sits before the first key. The name line must still be understood,
  // because the exact stderr check below leaves room for just the two bad lines, in file order.
  ASSERT_EQ(write_file_atomic(conf, "\xEF\xBB\xBFname = Birou\ncolour = blue\npause_gpu_temp = 200\n"), "");
  Outcome r = run_kovrad(d, d.path, {"--once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kovrad: " + conf + ": ignor 'colour = blue'\nkovrad: " + conf + ": ignor 'pause_gpu_temp = 200'\n");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_FALSE(exists(d.file(".local/state/kovra")));
}

TEST(KovradCli, ConfigOptionPicksTheFile) {
  TempDir d;
  ASSERT_EQ(write_file_atomic(d.file("a.conf"), "what = 1\n"), "");
  ASSERT_EQ(write_file_atomic(d.file("b.conf"), "other = 2\n"), "");
  // With the option given twice the last one wins: a.conf has an unknown key too, yet its line
  // must not be reported.
  Outcome r = run_kovrad(d, d.path, {"--config", d.file("a.conf"), "--config", d.file("b.conf"), "--once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kovrad: " + d.file("b.conf") + ": ignor 'other = 2'\n");
}

}  // namespace

TEST(KovradCli, UnusablePortEndsWithExitTwoBeforeAnythingStarts) {
  TempDir d;
  // One value that is no number, one above 65535 and one below 1.
  for (const char* bad : {"abc", "99999", "-1"}) {
    Outcome r = run_kovrad(d, d.path, {"--port", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, std::string("kovrad: --port: '") + bad + "' is not a port number (1 to 65535)\n") << bad;
  }
  EXPECT_FALSE(exists(d.file(".local/state/kovra")));
}

