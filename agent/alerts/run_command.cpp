/*
 * Runs a program and learns its exit status although the agent ignores SIGCHLD. run_command forks
 * a waiter process, which restores the default signal handling, forks the program and collects its
 * status. Two pipes lead back: one carries the program's output, the other first its pid and then
 * its wait status. run_command polls both until the status is complete, kills the program's group
 * at the limit or at a stop, and finally drains the output left in the pipe.
 */
#include "agent/alerts/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

extern char** environ;

namespace {

bool executable(const std::string& path) {
  // Directories can carry the execute bit too, hence the test for a regular file.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The search happens before the fork because it allocates, and execve does not look in PATH. Empty
// entries are skipped: with "/a::/b" only /a and /b are tried. An empty result means not found.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

// Everything below runs in the forked processes of a threaded program: only calls that are
// safe after fork (no allocation, no locks).
[[noreturn]] void waiter(const char* path, char* const* argv, char* const* envp, int out_w, int status_w) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);  // so that this process can collect its child's status
  ::sigaction(SIGPIPE, &dfl, nullptr);
  // A blocked-signal mask survives execve, so the program would otherwise start with whatever the
  // agent's thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 stay open in the program
    // while the original pipe ends close at execve.
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(out_w, 1);
    ::dup2(out_w, 2);
    ::execve(path, argv, envp);
    ::_exit(127);
  }
  ::close(out_w);
  int head[2] = {static_cast<int>(child), 0};
  // Nothing has been written yet, so run_command sees the status pipe end with no pid and leaves
  // started false.
  if (child < 0) ::_exit(1);
  ::setpgid(child, child);  // both sides set it, so the group exists before the parent may kill it
  (void)!::write(status_w, head, sizeof head[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  (void)!::write(status_w, &status, sizeof status);
  ::_exit(0);
}

// Never negative, because poll would take a negative time as wait without limit.
int ms_until(std::chrono::steady_clock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now()).count();
  return d < 0 ? 0 : static_cast<int>(d);
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

CommandRun run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms,
                       size_t max_output, const std::atomic<bool>* stop) {
  CommandRun r;
  if (argv.empty()) return r.error = "no program", r;
  std::string path = find_program(argv[0]);
  if (path.empty()) return r.error = "program not found or not executable", r;
  // These arrays point into argv and env, and are built before the fork because the child may not
  // allocate.
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);

  // O_CLOEXEC keeps programs started by other threads from inheriting the write ends, which would
  // hide the end of the data from the reads below.
  int out[2], st[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r.error = "no pipe", r;
  if (::pipe2(st, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r.error = "no pipe", r;
  }
  pid_t w = ::fork();
  // waiter does not return, so everything after this line runs in the agent only.
  if (w == 0) waiter(path.c_str(), args.data(), envs.data(), out[1], st[1]);
  ::close(out[1]);
  ::close(st[1]);
  if (w < 0) {
    ::close(out[0]);
    ::close(st[0]);
    return r.error = "cannot start a process", r;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int words[2] = {0, 0};  // the program's pid, then its wait status
  size_t got = 0;         // bytes of `words` read so far
  bool out_open = true, killed = false, kill_sent = false;
  char buf[4096];
  while (got < sizeof words) {
    pollfd fds[2] = {{st[0], POLLIN, 0}, {out[0], static_cast<short>(out_open ? POLLIN : 0), 0}};
    bool stopping = stop && stop->load();
    // The first pass marks the run as killed and allows 2 more seconds for the status; the second
    // limit gives up on it.
    if (!killed && (stopping || ms_until(deadline) == 0)) {
      killed = true;
      r.timed_out = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);  // for the status to come
    } else if (killed && ms_until(deadline) == 0) {
      break;
    }
    // The limit can pass before the pid has arrived, so the kill waits for it and is sent once. A
    // pid above 0 is required because its negative names the process group.
    if (killed && !kill_sent && got >= sizeof words[0] && words[0] > 0) {
      ::kill(-words[0], SIGKILL);  // the program and whatever it started
      kill_sent = true;
    }
    // Slices of at most 100 ms, so a stop is noticed soon even when the program is silent.
    int n = ::poll(fds, 2, std::min(ms_until(deadline), 100));
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      ssize_t k = ::read(out[0], buf, sizeof buf);
      if (k <= 0) {
        out_open = false;
      } else if (r.output.size() < max_output) {
        // With a cap of 5000, a first read of 4096 bytes is kept whole and a second one of 4096
        // adds 904 and sets output_cut.
        size_t take = std::min(static_cast<size_t>(k), max_output - r.output.size());
        r.output.append(buf, take);
        if (take < static_cast<size_t>(k)) r.output_cut = true;
      } else {
        r.output_cut = true;  // read on and drop, so the program never blocks on a full pipe
      }
    }
    if (fds[0].revents) {
      ssize_t k = ::read(st[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
      // The waiter ended without sending the whole status.
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
  }
  // What the program wrote just before it ended is still in the pipe.
  while (out_open) {
    pollfd p{out[0], POLLIN, 0};
    // A zero wait: a background process that still holds the pipe open cannot delay the return.
    if (::poll(&p, 1, 0) != 1) break;
    ssize_t k = ::read(out[0], buf, sizeof buf);
    if (k <= 0) break;
    size_t take = r.output.size() < max_output ? std::min(static_cast<size_t>(k), max_output - r.output.size()) : 0;
    r.output.append(buf, take);
    if (take < static_cast<size_t>(k)) r.output_cut = true;
  }
  ::close(out[0]);
  ::close(st[0]);
  if (got < sizeof words) {  // the status never came: nothing of ours may stay behind
    // The waiter is not in the program's group, so it needs a kill of its own.
    if (got >= sizeof words[0] && words[0] > 0) ::kill(-words[0], SIGKILL);
    ::kill(w, SIGKILL);
  }
  int ws = 0;
  // Where SIGCHLD is ignored this ends with ECHILD once the waiter is gone. The status of interest
  // came through the pipe, so ws is not read.
  while (::waitpid(w, &ws, 0) < 0 && errno == EINTR) {
  }
  r.started = got >= sizeof words[0] && words[0] > 0;
  if (got == sizeof words) {
    int status = words[1];
    // An exit with 3 gives exit_code 3; a program ended by SIGKILL keeps exit_code at -1 and has
    // signal 9.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // 127 is what the waiter's child exits with when execve fails, so 127 without output is read
    // as a failed start.
    if (r.exit_code == 127 && !r.timed_out && r.output.empty()) r.error = "program could not be run";
  }
  return r;
}
