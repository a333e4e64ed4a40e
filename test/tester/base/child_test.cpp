#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tester/base/child.h"
#include "tester/base/clocks.h"

namespace {

bool start_sh(Child& c, const std::string& script) {
  std::string err;
  return c.start("/bin/sh", {"-c", script}, err);
}

// Another thread's fork at the worst moment: right after Child::start forked, before it has
// closed its copy of the write end. The handler starts a long-lived program the way any other
// part of the process could (posix_spawn does not run fork handlers, so no recursion).
std::atomic<bool> g_spawn_on_fork{false};
std::atomic<pid_t> g_spawned{0};

void spawn_bystander() {
  if (!g_spawn_on_fork.exchange(false)) return;
  char prog[] = "/bin/sleep";
  char arg[] = "30";
  char* argv[] = {prog, arg, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) == 0) g_spawned.store(pid);
}

// The "pipe:[inode]" texts of a process's open descriptors.
std::vector<std::string> pipes_of(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("pipe:", 0) == 0) out.push_back(target);
  }
  return out;
}

}  // namespace

TEST(Child, PipeIsNotInheritedByAConcurrentFork) {
  static bool installed = ::pthread_atfork(nullptr, spawn_bystander, nullptr) == 0;
  ASSERT_TRUE(installed);
  g_spawned.store(0);
  g_spawn_on_fork.store(true);
  Child c;
  ASSERT_TRUE(start_sh(c, "echo done"));
  g_spawn_on_fork.store(false);
  const pid_t bystander = g_spawned.load();
  ASSERT_GT(bystander, 0);

  std::error_code ec;
  const std::string ours = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(c.fd), ec).string();
  ASSERT_FALSE(ec);
  for (const auto& p : pipes_of(bystander)) EXPECT_NE(p, ours) << "the other program holds the worker's pipe";

  // So the end of output shows while the other program still runs.
  std::string line;
  EXPECT_EQ(c.read_line(line, 10000), 1);
  EXPECT_EQ(line, "done");
  EXPECT_EQ(c.read_line(line, 10000), -1);
  EXPECT_EQ(c.wait(), 0);
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST(Child, SplitsLinesAndReportsEnd) {
  Child c;
  ASSERT_TRUE(start_sh(c, "printf 'a\\nb'"));
  std::string line;
  EXPECT_EQ(c.read_line(line, 5000), 1);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(c.read_line(line, 5000), 1);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(c.read_line(line, 5000), -1);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.pid, 0);
}

TEST(Child, TimeOutKeepsThePartialLine) {
  // The rest of the line waits for a file the test creates, so a slow start of the shell on a loaded
  // machine cannot turn the partial read into an empty one.
  std::string go = "/tmp/kovra-child-go-" + std::to_string(::getpid());
  ::unlink(go.c_str());
  Child c;
  ASSERT_TRUE(start_sh(c, "printf 'par'; while [ ! -e " + go + " ]; do sleep 0.05; done; printf 'tial\\n'"));
  std::string line;
  for (int i = 0; i < 100 && c.buf.empty(); ++i) EXPECT_EQ(c.read_line(line, 100), 0);
  EXPECT_EQ(c.buf, "par");
  EXPECT_EQ(c.read_line(line, 100), 0);  // still waiting: the half line stays in the buffer
  EXPECT_EQ(c.buf, "par");
  std::FILE* f = std::fopen(go.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(c.read_line(line, 5000), 1);
  EXPECT_EQ(line, "partial");
  ::unlink(go.c_str());
}

TEST(Child, LongLineArrivesWhole) {
  Child c;
  // 20000 characters in one line: several 8192-byte reads.
  ASSERT_TRUE(start_sh(c, "head -c 20000 /dev/zero | tr '\\0' x; echo; echo next"));
  std::string line;
  ASSERT_EQ(c.read_line(line, 5000), 1);
  EXPECT_EQ(line, std::string(20000, 'x'));
  ASSERT_EQ(c.read_line(line, 5000), 1);
  EXPECT_EQ(line, "next");
}

TEST(Child, StandardErrorJoinsTheStream) {
  Child c;
  ASSERT_TRUE(start_sh(c, "echo out1; echo err1 >&2; echo out2"));
  std::string line, all;
  while (c.read_line(line, 5000) == 1) all += line + "|";
  EXPECT_EQ(all, "out1|err1|out2|");
}

TEST(Child, ExitCodesAndKill) {
  {
    Child c;
    ASSERT_TRUE(start_sh(c, "exit 3"));
    EXPECT_EQ(c.wait(), 3);
    EXPECT_EQ(c.wait(), -1);  // nothing left to reap
  }
  {
    Child c;
    ASSERT_TRUE(start_sh(c, "sleep 30"));
    c.kill();
    EXPECT_EQ(c.wait(), -1);
  }
  {
    Child c;
    std::string err;
    ASSERT_TRUE(c.start("/nonexistent/program", {}, err));
    std::string line;
    EXPECT_EQ(c.read_line(line, 5000), -1);
    EXPECT_EQ(c.wait(), 127);
  }
}

TEST(Child, DestructorLeavesNoProcess) {
  pid_t pid;
  {
    Child c;
    ASSERT_TRUE(start_sh(c, "sleep 30"));
    pid = static_cast<pid_t>(c.pid);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: the id is gone
}

TEST(RunCapture, CapsOutputButWaitsForTheEnd) {
  std::string out;
  // 100000 lines of 10 bytes; the last line tells that the command ran to its end.
  int code = run_capture({"/bin/sh", "-c", "yes 123456789 | head -n 100000; echo done >/dev/null; exit 4"}, out, 60000);
  EXPECT_EQ(code, 4);
  EXPECT_GE(out.size(), 65536u);
  EXPECT_LE(out.size(), 65536u + 10);
  EXPECT_EQ(out.substr(0, 10), "123456789\n");
}

TEST(RunCapture, KillsACommandThatNeverEnds) {
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  int code = run_capture({"/bin/sh", "-c", "echo started; exec sleep 60"}, out, 300);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(out, "started\n");
  EXPECT_LT(seconds_since(t0), 20);
}

TEST(RunCapture, GrandchildHoldingThePipeDoesNotHangUs) {
  std::string out;
  auto t0 = std::chrono::steady_clock::now();
  run_capture({"/bin/sh", "-c", "sleep 60 & exec sleep 60"}, out, 300);
  EXPECT_LT(seconds_since(t0), 20);
}

TEST(RunCapture, EmptyAndUnstartable) {
  std::string out = "old";
  EXPECT_EQ(run_capture({}, out, 1000), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(run_capture({"/nonexistent/program"}, out, 1000), 127);
}

TEST(SelfExe, IsAbsoluteAndExists) {
  std::string p = self_exe();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], '/');
  EXPECT_EQ(::access(p.c_str(), X_OK), 0);
}

// The tester killed with SIGKILL cannot stop its worker itself: the worker (a processor step
// with a thread per core here) must still end, and not run on at full load for minutes.
TEST(Child, WorkerDiesWithAKilledTester) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    Child c;
    std::string err;
    pid_t worker = -1;
    if (c.start(KOVRA_GPU_EXE, {"--worker", "--test", "cpu_mix", "--seconds", "120"}, err)) worker = c.pid;
    (void)!::write(p[1], &worker, sizeof worker);
    for (;;) ::pause();
  }
  ::close(p[1]);
  pid_t worker = -1;
  ASSERT_EQ(::read(p[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
  ::close(p[0]);
  ASSERT_GT(worker, 0);
  ::kill(tester, SIGKILL);
  ::waitpid(tester, nullptr, 0);
  // Gone (or only a zombie waiting for init) soon after; polled, with a generous bound.
  auto gone = [worker] {
    std::string stat;
    FILE* f = std::fopen(("/proc/" + std::to_string(worker) + "/stat").c_str(), "r");
    if (!f) return true;
    char buf[512] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    stat.assign(buf, n);
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
  };
  auto t0 = std::chrono::steady_clock::now();
  while (!gone() && seconds_since(t0) < 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "worker " << worker << " still runs " << seconds_since(t0) << " s after the tester died";
  if (!gone()) ::kill(worker, SIGKILL);
}
