/*
 * Waits on sockets with poll, and sends by writing what the kernel takes at once and waiting only
 * when it takes no more.
 */
#include "common/net_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

int wait_fd(int fd, short events, int timeout_ms, int cancel_fd) {
  pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
  nfds_t n = cancel_fd >= 0 ? 2 : 1;
  for (;;) {
    // poll treats a negative time-out as endless, so it becomes an immediate check. After a signal
    // the full time-out starts again.
    int r = ::poll(p, n, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0 && errno == EINTR) continue;  // a signal: the stop descriptor tells whether to end
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Cancel wins even when `fd` is ready too.
    if (n == 2 && p[1].revents) return -1;
    return 1;
  }
}

bool send_all(int fd, std::string_view data, int timeout_ms, int cancel_fd) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_fd(fd, POLLOUT, timeout_ms, cancel_fd) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}
