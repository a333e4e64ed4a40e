#include "tester/base/child.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

double mono_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Polls waitpid without blocking, 300 times 50 ms at most. Returns the exit code or -1.
int reap(int64_t pid) {
  for (int i = 0; i < 300; ++i) {
    int st = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
    if (r == static_cast<pid_t>(pid)) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Moves pipe ends that landed on 0-2 (a parent started with those closed) above them, so the
// child's dup2 onto 1 and 2 cannot close one end under the other. False when that fails.
bool keep_off_std_fds(int p[2]) {
  for (int i = 0; i < 2; ++i) {
    if (p[i] > 2) continue;
    const int moved = ::fcntl(p[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      ::close(p[0]);
      ::close(p[1]);
      return false;
    }
    ::close(p[i]);
    p[i] = moved;
  }
  return true;
}

}  // namespace

std::string self_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "kovra-gpu";
  buf[n] = 0;
  char real[PATH_MAX];
  if (::realpath(buf, real)) return real;
  return buf;
}

Child::~Child() {
  if (pid > 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    reap(pid);
    pid = 0;
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool Child::start(const std::string& program, const std::vector<std::string>& args, std::string& err) {
  // Both ends close-on-exec from the start: another thread may fork and exec at any moment
  // (the sampler's journalctl), and a child holding our write end would hide end of file.
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0 || !keep_off_std_fds(p)) {
    err = "pipe failed";
    return false;
  }
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  bool search = program.find('/') == std::string::npos;
  pid_t parent = ::getpid();

  pid_t child = ::fork();
  if (child < 0) {
    ::close(p[0]);
    ::close(p[1]);
    err = "fork failed";
    return false;
  }
  if (child == 0) {
    // A worker never outlives the tester: killed with SIGKILL, the tester cannot clean up, so
    // the kernel ends the worker (and every thread of its step) instead. The parent may have
    // died before the request took hold; then end at once.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // dup2 clears close-on-exec on the copies; the originals (never 0-2) go with exec.
    ::dup2(p[1], 1);
    ::dup2(p[1], 2);
    int nul = ::open("/dev/null", O_RDONLY);
    if (nul >= 0) {
      ::dup2(nul, 0);
      if (nul != 0) ::close(nul);
    }
    ::setpgid(0, 0);  // a Ctrl+C in the terminal reaches the tester, not its workers
    if (search)
      ::execvp(argv[0], argv.data());
    else
      ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(p[1]);
  if (fd >= 0) ::close(fd);
  fd = p[0];
  pid = child;
  buf.clear();
  eof = false;
  return true;
}

int Child::read_line(std::string& line, int timeout_ms) {
  double t0 = mono_ms();
  for (;;) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      line.assign(buf, 0, nl);
      buf.erase(0, nl + 1);
      return 1;
    }
    if (eof || fd < 0) break;
    double left = timeout_ms - (mono_ms() - t0);
    if (left <= 0) return 0;
    pollfd pf{fd, POLLIN, 0};
    int wait_ms = static_cast<int>(left < 250 ? left : 250);
    if (wait_ms < 1) wait_ms = 1;
    int r = ::poll(&pf, 1, wait_ms);
    if (r <= 0) continue;
    char tmp[8192];
    ssize_t n;
    do {
      n = ::read(fd, tmp, sizeof tmp);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
      eof = true;
    else
      buf.append(tmp, static_cast<size_t>(n));
  }
  if (buf.empty()) return -1;
  line.swap(buf);
  buf.clear();
  return 1;
}

void Child::kill() {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

int Child::wait() {
  if (pid <= 0) return -1;
  int code = reap(pid);
  pid = 0;
  return code;
}

int run_capture(const std::vector<std::string>& argv, std::string& out, int timeout_ms) {
  out.clear();
  if (argv.empty()) return -1;
  Child c;
  std::string err;
  if (!c.start(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), err)) {
    out = err;
    return -1;
  }
  double t0 = mono_ms();
  double killed_at = -1;
  std::string line;
  for (;;) {
    int r = c.read_line(line, 200);
    if (r < 0) break;
    if (r == 1 && out.size() <= 65535) {
      out += line;
      out.push_back('\n');
    }
    double now = mono_ms();
    if (killed_at < 0 && now - t0 > timeout_ms) {
      c.kill();
      killed_at = now;
    }
    // A grandchild that inherited the pipe can keep it open after the child died.
    if (killed_at >= 0 && now - killed_at > 1000) break;
  }
  return c.wait();
}

void open_browser(const std::string& url) {
  // xdg-open may hand over to a browser that lives on: detach it fully (double fork,
  // output to /dev/null) so nothing of ours waits on it or shares a pipe with it.
  std::string arg = url;
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t p = ::fork();
  if (p < 0) return;
  if (p == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
    }
    ::execvp(prog, argv);
    ::_exit(127);
  }
  int st = 0;
  while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
  }
}
