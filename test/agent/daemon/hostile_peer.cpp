/*
 * Runs a small loopback server that reads one request head per connection, sends its scripted
 * answer and closes. An accept thread starts one thread per connection, and these share only
 * atomic counters and the stop flag. Waits are cut into short slices that recheck the flag, so
 * destruction does not depend on the client. The free functions build alert feeds and read a
 * process's figures from /proc.
 */
#include "test/agent/daemon/hostile_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "test/support/local_server.h"

HostilePeer::HostilePeer(HostileAnswer answer) : answer_(std::move(answer)) {
  fd_ = open_test_listener(INADDR_LOOPBACK, 128, port_);
  if (::pipe(wake_) != 0) std::abort();
  accept_ = std::thread([this] {
    for (;;) {
      int c = accept_until_woken(fd_, wake_[0]);
      if (c == -2) return;
      if (c < 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      conns_.emplace_back([this, c] { serve(c); });
    }
  });
}

// The order matters: the flag releases the connection threads, joining the accept thread ensures
// no more are added, and the descriptors are closed only when nobody uses them.
HostilePeer::~HostilePeer() {
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  accept_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> g(mu_);
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HostilePeer::serve(int fd) {
  int now = ++open_;
  // Raises the maximum without a lock. A failed exchange reloads m, so a thread holding 3 gives up
  // once another has stored 4.
  for (int m = most_open_; now > m && !most_open_.compare_exchange_weak(m, now);) {
  }
  // Read the request head (bounded), then answer the way this peer misbehaves.
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  ++requests_;
  // Returns true only when everything was sent; a stop or a lost client gives false, which skips
  // the later stages.
  auto send_some = [&](const char* data, size_t len) {
    size_t off = 0;
    while (off < len && !stop_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::send(fd, data + off, len - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0 && errno != EAGAIN) return false;
      if (n > 0) off += static_cast<size_t>(n);
    }
    return off == len;
  };
  bool ok = send_some(answer_.head_and_body.data(), answer_.head_and_body.size());
  for (size_t i = 0; ok && i < answer_.drip_bytes && !stop_; ++i) {
    for (int waited = 0; waited < answer_.drip_ms && !stop_; waited += 10) ::usleep(10000);
    ok = send_some("x", 1);
  }
  std::string chunk(1 << 20, 'a');
  for (size_t sent = 0; ok && sent < answer_.big_bytes && !stop_; sent += chunk.size())
    ok = send_some(chunk.data(), std::min(chunk.size(), answer_.big_bytes - sent));
  ::close(fd);
  --open_;
}

std::string alert_flood(size_t n) {
  std::string s;
  for (size_t i = 1; i <= n; ++i) s += std::to_string(i) + "\twarn\tDisc plin " + std::to_string(i) + "\n";
  return s;
}

static long status_field(int pid, const char* key) {
  std::string s;
  if (!read_file("/proc/" + std::to_string(pid) + "/status", s)) return -1;
  // The leading line break ties the key to the start of a line. The offset of key length plus 2
  // skips that break and the colon; strtol passes the blanks and stops at the unit.
  size_t at = s.find(std::string("\n") + key + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(s.c_str() + at + std::strlen(key) + 2, nullptr, 10);
}

long rss_kib(int pid) { return status_field(pid, "VmRSS"); }
long thread_count(int pid) { return status_field(pid, "Threads"); }
long peak_rss_kib(int pid) { return status_field(pid, "VmHWM"); }
