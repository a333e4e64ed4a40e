// scripts/install.sh (make install / make uninstall) into temporary trees: the files, their
// modes and contents, the unit file as systemd reads it, and an uninstall that leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

// Runs a shell command; its output goes to `out`.
int sh(const std::string& cmd, std::string& out, const std::string& dir) {
  std::string log = dir + "/sh.log";
  int rc = std::system(("(" + cmd + ") > '" + log + "' 2>&1").c_str());
  out.clear();
  read_file(log, out);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int install(const std::string& action, const std::string& prefix, const std::string& destdir, std::string& out,
            const std::string& dir) {
  return sh("PREFIX='" + prefix + "' DESTDIR='" + destdir + "' BUILD='" KOVRA_BUILD_DIR "' bash '" KOVRA_SOURCE_DIR
            "/scripts/install.sh' " + action,
            out, dir);
}

std::string files_under(const std::string& root, const std::string& dir) {
  std::string out;
  sh("cd '" + root + "' && find . ! -type d | sort", out, dir);
  return out;
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

}  // namespace

TEST(Install, StagedInstallAndUninstall) {
  TempDir t;
  std::string dest = t.path + "/stage", prefix = "/opt/kovra", root = dest + prefix, out;
  ASSERT_EQ(install("install", prefix, dest, out, t.path), 0) << out;
  EXPECT_EQ(files_under(dest, t.path),
            "./opt/kovra/bin/kovra-gpu\n"
            "./opt/kovra/bin/kovrad\n"
            "./opt/kovra/share/applications/kovra-gpu.desktop\n"
            "./opt/kovra/share/doc/kovra/install-manifest\n"
            "./opt/kovra/share/doc/kovra/kovra-dashboard.json\n"
            "./opt/kovra/share/doc/kovra/kovra-gpu-check.service\n"
            "./opt/kovra/share/doc/kovra/kovra-gpu-check.timer\n"
            "./opt/kovra/share/doc/kovra/kovra.conf.example\n"
            "./opt/kovra/share/icons/hicolor/scalable/apps/kovra-gpu.svg\n"
            "./opt/kovra/share/systemd/user/kovrad.service\n");
  EXPECT_EQ(mode_of(root + "/bin/kovrad"), 0755u);
  EXPECT_EQ(mode_of(root + "/bin/kovra-gpu"), 0755u);
  EXPECT_EQ(mode_of(root + "/share/systemd/user/kovrad.service"), 0644u);

  // The files name the installed places, never the staging root.
  std::string unit, desktop, check;
  ASSERT_TRUE(read_file(root + "/share/systemd/user/kovrad.service", unit));
  ASSERT_TRUE(read_file(root + "/share/applications/kovra-gpu.desktop", desktop));
  ASSERT_TRUE(read_file(root + "/share/doc/kovra/kovra-gpu-check.service", check));
  EXPECT_NE(unit.find("\nExecStart=/opt/kovra/bin/kovrad\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
  EXPECT_NE(desktop.find("\nExec=/opt/kovra/bin/kovra-gpu\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=kovra-gpu\n"), std::string::npos) << desktop;
  EXPECT_NE(check.find("ExecStart=/opt/kovra/bin/kovra-gpu --run rapid"), std::string::npos) << check;
  for (const std::string* text : {&unit, &desktop, &check}) EXPECT_EQ(text->find(dest), std::string::npos);
  EXPECT_EQ(unit.find('@'), std::string::npos) << unit;

  // Installing again over the first install replaces the files in place.
  ASSERT_EQ(install("install", prefix, dest, out, t.path), 0) << out;

  // Something of the user's own beside ours stays, with its folder.
  write_file_atomic(root + "/bin/mine", "x");
  ASSERT_EQ(install("uninstall", prefix, dest, out, t.path), 0) << out;
  EXPECT_EQ(files_under(dest, t.path), "./opt/kovra/bin/mine\n");
  std::string dirs;
  sh("cd '" + dest + "' && find . -type d | sort", dirs, t.path);
  EXPECT_EQ(dirs, ".\n./opt\n./opt/kovra\n./opt/kovra/bin\n") << "empty folders of ours are gone";
}

TEST(Install, RefusesARelativePrefixAndAMissingBuild) {
  TempDir t;
  std::string out;
  EXPECT_EQ(install("install", "relative/dir", t.path + "/d", out, t.path), 2) << out;
  EXPECT_NE(out.find("absolute"), std::string::npos) << out;
  EXPECT_EQ(sh("PREFIX='" + t.path + "/p' BUILD='" + t.path + "/nothing' bash '" KOVRA_SOURCE_DIR "/scripts/install.sh' install",
               out, t.path),
            1);
  EXPECT_NE(out.find("make build"), std::string::npos) << out;
  EXPECT_EQ(files_under(t.path, t.path), "./sh.log\n") << "nothing half-installed";
}

// The unit as the user's systemd reads it: installed without staging so its ExecStart exists.
TEST(Install, UnitFilePassesSystemdAnalyzeVerify) {
  ASSERT_TRUE(have("systemd-analyze")) << "systemd-analyze is not installed (scripts/deps.sh installs it)";
  TempDir t;
  std::string prefix = t.path + "/p", out;
  ASSERT_EQ(install("install", prefix, "", out, t.path), 0) << out;
  make_dirs(t.path + "/run");
  ::chmod((t.path + "/run").c_str(), 0700);
  int rc = sh("XDG_RUNTIME_DIR='" + t.path + "/run' systemd-analyze verify --user '" + prefix +
                  "/share/systemd/user/kovrad.service'",
              out, t.path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "") << "systemd warned about the unit";
  rc = sh("systemd-analyze verify '" + prefix + "/share/doc/kovra/kovra-gpu-check.timer' '" + prefix +
              "/share/doc/kovra/kovra-gpu-check.service'",
          out, t.path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "") << "systemd warned about the timer or its service";
  ASSERT_EQ(install("uninstall", prefix, "", out, t.path), 0) << out;
  EXPECT_EQ(files_under(prefix, t.path), "") << "uninstall leaves nothing";
}

// What a hostile local user or a careless PREFIX could make of an install run by root.
TEST(Install, PlantedLinksForeignFoldersAndOddPrefixes) {
  TempDir t;
  std::string out;
  // A link planted where the old script put its temporary: the file it points to stays as it was.
  std::string dest = t.path + "/stage", root = dest + "/opt/k";
  make_dirs(root + "/bin");
  write_file_atomic(t.path + "/victim", "secret\n");
  ::chmod((t.path + "/victim").c_str(), 0600);
  ASSERT_EQ(::symlink((t.path + "/victim").c_str(), (root + "/bin/kovrad.tmp").c_str()), 0);
  ASSERT_EQ(install("install", "/opt/k", dest, out, t.path), 0) << out;
  std::string victim;
  ASSERT_TRUE(read_file(t.path + "/victim", victim));
  EXPECT_EQ(victim, "secret\n");
  EXPECT_EQ(mode_of(t.path + "/victim"), 0600u);
  EXPECT_EQ(mode_of(root + "/bin/kovrad"), 0755u);

  // Characters that would break the unit or desktop files (or the substitution): refused first.
  for (const char* odd : {"/opt/my kovra", "/opt/a&b", "/opt/a|b", "/opt/50%", "/opt/it's"}) {
    std::string p = t.path + "/odd", cmd = "PREFIX=\"" + std::string(odd) + "\" DESTDIR='" + p +
                                             "' BUILD='" KOVRA_BUILD_DIR "' bash '" KOVRA_SOURCE_DIR
                                             "/scripts/install.sh' install";
    EXPECT_EQ(sh(cmd, out, t.path), 2) << odd << out;
    EXPECT_NE(out.find("PREFIX may hold only"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(p)) << odd << ": something was written";
  }

  // A staging folder that belongs to someone else.
  if (::geteuid() == 0) {
    std::string theirs = t.path + "/theirs";
    make_dirs(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(install("install", "/opt/k", theirs, out, t.path), 2) << out;
    EXPECT_NE(out.find("belongs to another user"), std::string::npos) << out;
    EXPECT_EQ(files_under(theirs, t.path), "");
  }
  std::string shared = t.path + "/shared";
  make_dirs(shared);
  ::chmod(shared.c_str(), 0777);
  EXPECT_EQ(install("install", "/opt/k", shared, out, t.path), 2) << out;
  EXPECT_EQ(files_under(shared, t.path), "");
}

TEST(Install, UninstallRemovesOnlyWhatThisInstallWrote) {
  TempDir t;
  std::string out, dest = t.path + "/stage", root = dest + "/usr";
  // Nothing installed: a foreign file at one of our names and empty folders that were there stay.
  make_dirs(root + "/bin");
  make_dirs(root + "/share/applications");
  write_file_atomic(root + "/bin/kovrad", "someone else's\n");
  ASSERT_EQ(install("uninstall", "/usr", dest, out, t.path), 0) << out;
  EXPECT_EQ(files_under(dest, t.path), "./usr/bin/kovrad\n");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/share/applications"));

  // Installed over them, then one file changed by its owner: that one stays too, with the
  // folders that existed before the install.
  std::filesystem::remove(root + "/bin/kovrad");
  ASSERT_EQ(install("install", "/usr", dest, out, t.path), 0) << out;
  write_file_atomic(root + "/share/doc/kovra/kovra.conf.example", "edited\n");
  ASSERT_EQ(install("uninstall", "/usr", dest, out, t.path), 0) << out;
  EXPECT_EQ(files_under(dest, t.path), "./usr/share/doc/kovra/kovra.conf.example\n");
  std::string dirs;
  sh("cd '" + dest + "' && find . -type d | sort", dirs, t.path);
  EXPECT_EQ(dirs, ".\n./usr\n./usr/bin\n./usr/share\n./usr/share/applications\n./usr/share/doc\n"
                  "./usr/share/doc/kovra\n");
}
