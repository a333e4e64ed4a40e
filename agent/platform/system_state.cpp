// The system's own state: a pending reboot (/run/reboot-required) and systemd's failed units.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"

namespace hw {

namespace {

double now_s() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

bool run_capture(const std::vector<std::string>& argv, int timeout_ms, std::string& out) {
  out.clear();
  if (argv.empty()) return false;
  // Looked up before fork: only async-signal-safe calls are made in the child.
  std::string prog = argv[0];
  if (prog.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    prog.clear();
    size_t pos = 0;
    while (pos <= dirs.size() && prog.empty()) {
      size_t colon = dirs.find(':', pos);
      std::string d = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      std::string cand = (d.empty() ? "." : d) + "/" + argv[0];
      if (::access(cand.c_str(), X_OK) == 0) prog = cand;
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
    if (prog.empty()) return false;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 2);
    }
    ::dup2(p[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(prog.c_str(), args.data());
    ::_exit(127);
  }
  ::close(p[1]);
  double end = now_s() + timeout_ms / 1000.0;
  bool done = false;
  char buf[4096];
  while (out.size() < (1u << 20)) {
    int left = static_cast<int>((end - now_s()) * 1000);
    if (left <= 0) break;
    struct pollfd pf = {p[0], POLLIN, 0};
    int r = ::poll(&pf, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  bool exited_ok = true;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    // With SIGCHLD ignored the kernel reaps the child itself and waitpid says ECHILD.
    if (w < 0 && errno != EINTR) break;
    if (now_s() > end) {  // still running past the time-out: end it
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    struct timespec ms10 = {0, 10000000};
    ::nanosleep(&ms10, nullptr);
  }
  if (!exited_ok) return false;
  return done;
}

bool reboot_required(const Env& env) { return path_exists(env.path("/run/reboot-required")); }

bool systemd_running(const Env& env) { return path_exists(env.path("/run/systemd/system")); }

std::vector<std::string> parse_failed_units(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Without --plain each line starts with a status mark ("●", "*").
    if (i < line.size() && (static_cast<unsigned char>(line[i]) >= 0x80 || line[i] == '*')) {
      while (i < line.size() && line[i] != ' ') ++i;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    std::string_view unit = line.substr(i, j - i);
    // Unit names hold a type suffix ("x.service"); this leaves out headers and summary lines.
    if (unit.empty() || unit.find('.') == std::string_view::npos || unit.back() == '.') continue;
    out.emplace_back(unit);
  }
  return out;
}

bool query_failed_units(std::string& out) {
  return run_capture({"systemctl", "list-units", "--state=failed", "--plain", "--no-legend", "--no-pager", "--full"},
                     5000, out);
}

}  // namespace hw
