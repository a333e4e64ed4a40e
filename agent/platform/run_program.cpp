// Running a helper program with a time-out: argument vector, no shell, output collected, a program
// still running at the time-out killed and reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "agent/platform/run_program.h"

namespace hw {

namespace {

double mono_s() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

std::string find_program(const std::string& name, const std::string& extra_dirs) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  if (!extra_dirs.empty()) dirs += ":" + extra_dirs;
  size_t pos = 0;
  for (;;) {
    size_t colon = dirs.find(':', pos);
    std::string d = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // An empty entry means the current directory in PATH; a helper is never taken from there.
    if (!d.empty() && d[0] == '/') {
      std::string cand = d + "/" + name;
      if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (colon == std::string::npos) return "";
    pos = colon + 1;
  }
}

RunResult run_program(const std::vector<std::string>& argv, int timeout_ms, const std::atomic<bool>* cancel) {
  RunResult r;
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) return r;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return r;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return r;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    ::dup2(p[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(p[1]);
  r.started = true;
  double end = mono_s() + timeout_ms / 1000.0;
  bool eof = false;
  char buf[4096];
  auto cancelled = [cancel] { return cancel && cancel->load(); };
  while (r.out.size() < (1u << 20) && !cancelled()) {
    int left = static_cast<int>((end - mono_s()) * 1000);
    if (left <= 0) break;
    struct pollfd pf = {p[0], POLLIN, 0};
    int n = ::poll(&pf, 1, std::min(left, 100));  // looks at `cancel` ten times a second
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    if (n < 0) break;
    ssize_t got = ::read(p[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof = got == 0;
      break;
    }
    r.out.append(buf, static_cast<size_t>(got));
  }
  ::close(p[0]);
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
      break;
    }
    // With SIGCHLD ignored the kernel reaps the child itself and waitpid says ECHILD.
    if (w < 0 && errno != EINTR) break;
    if (mono_s() > end || cancelled()) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.timed_out = true;
      return r;
    }
    struct timespec ms10 = {0, 10000000};
    ::nanosleep(&ms10, nullptr);
  }
  if (!eof) r.timed_out = true;  // output still coming at the time-out (or past 1 MiB)
  return r;
}

}  // namespace hw
