#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "agent/alerts/notify.h"
#include "common/text.h"

namespace {

// A fake notify-send on PATH that writes each argument on its own line.
struct FakeNotifySend {
  std::string dir;
  std::string log;
  std::string old_path;
  FakeNotifySend() {
    std::string tmpl = testing::TempDir() + "notifyXXXXXX";
    dir = mkdtemp(tmpl.data());
    log = dir + "/args.txt";
    std::ofstream(dir + "/notify-send") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                        << log << ".part\n/bin/mv " << log << ".part " << log << "\n";
    chmod((dir + "/notify-send").c_str(), 0755);
    const char* p = getenv("PATH");
    old_path = p ? p : "";
    setenv("PATH", dir.c_str(), 1);
  }
  ~FakeNotifySend() { setenv("PATH", old_path.c_str(), 1); }
  // The helper runs on its own; wait (bounded) for its record.
  std::string wait_log() {
    std::string out;
    for (int i = 0; i < 500 && !read_file(log, out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return out;
  }
};

}  // namespace

TEST(NotifyDesktop, TitleAndTextAreSeparateArgumentsNeverAShell) {
  signal(SIGCHLD, SIG_IGN);  // as in the agent: helpers are never waited for
  FakeNotifySend fake;
  std::string title = "⚠ pc; touch " + fake.dir + "/pwned";
  std::string text = "$(touch " + fake.dir + "/pwned2)\nDetalii: x";
  notify_desktop(title, text, true);
  std::string got = fake.wait_log();
  EXPECT_EQ(got, "-u\ncritical\n-a\nKovra Monitor\n--\n" + title + "\n" + text + "\n");
  struct stat st;
  EXPECT_NE(stat((fake.dir + "/pwned").c_str(), &st), 0);
  EXPECT_NE(stat((fake.dir + "/pwned2").c_str(), &st), 0);
  signal(SIGCHLD, SIG_DFL);
}

TEST(NotifyDesktop, NormalUrgencyAndEmptyText) {
  signal(SIGCHLD, SIG_IGN);
  FakeNotifySend fake;
  notify_desktop("-title", "", false);
  EXPECT_EQ(fake.wait_log(), "-u\nnormal\n-a\nKovra Monitor\n--\n-title\n\n");
  signal(SIGCHLD, SIG_DFL);
}

TEST(NotifyDesktop, MissingCommandIsIgnored) {
  std::string tmpl = testing::TempDir() + "emptyXXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  const char* p = getenv("PATH");
  std::string old = p ? p : "";
  setenv("PATH", dir.c_str(), 1);
  notify_desktop("t", "x", false);  // must simply return
  setenv("PATH", old.c_str(), 1);
  SUCCEED();
}
