/*
 * Runs one raw HTTP exchange under another uid by forking a child that drops its rights, connects
 * over loopback and copies the answer into a pipe. The parent collects the pipe until end of file
 * and then reaps the child, whose exit code it ignores, so a failure shows only as missing output.
 * The two lookups supply ids for such a call: those of a named account, or a uid with no account.
 */
#include "test/support/as_user.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

std::string raw_exchange_as(uint32_t uid, uint32_t gid, int port, const std::string& request) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Pointer, size and address are prepared before the fork, so the child needs no allocation.
  const char* data = request.data();
  size_t size = request.size();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the test process may have other threads.
    ::close(pipefd[0]);
    // Groups and gid must go first: once setuid has given up root, the process may no longer
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (size_t off = 0; off < size;) {
      ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) ::_exit(5);
      off += static_cast<size_t>(n);
    }
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(pipefd[1], buf + off, static_cast<size_t>(n - off));
        if (w <= 0) ::_exit(6);
        off += w;
      }
    }
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  if (pid > 0) {
    char buf[4096];
    // With the parent's write end closed above, read returns 0 as soon as the child exits. Waiting
    // before draining could deadlock on a full pipe.
    for (;;) {
      ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
  }
  ::close(pipefd[0]);
  return out;
}

bool test_user(const std::string& name, TestUser& out) {
  passwd* pw = ::getpwnam(name.c_str());
  if (!pw) return false;
  out.uid = pw->pw_uid;
  out.gid = pw->pw_gid;
  group* g = ::getgrgid(pw->pw_gid);
  // On this path uid and gid in `out` are already overwritten.
  if (!g) return false;
  out.group = g->gr_name;
  return true;
}

uint32_t uid_without_account() {
  uint32_t uid = 40000;
  while (::getpwuid(uid)) ++uid;
  return uid;
}
