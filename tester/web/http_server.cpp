#include "tester/web/http_server.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/connection_slots.h"
#include "common/listener.h"
#include "common/net_io.h"
#include "tester/web/http_parse.h"

namespace tester_http {

namespace {

constexpr SlotRule kSlots{65};
// The whole request must arrive within the per-read time-out plus this, however it trickles.
constexpr int kRequestGraceMs = 3000;
constexpr size_t kBlock = 8192;

int g_listen_fd = -1;
std::atomic<int> g_active{0};
// Set once the accept loop has returned and its grace second is over: whoever owns the
// handler's state may be tearing it down, so late requests are dropped unanswered.
std::atomic<bool> g_closed{false};
HeadReaders g_readers;  // connections still sending their request head

void set_recv_timeout_ms(int fd, long long ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void set_recv_timeout(int fd, int seconds) { set_recv_timeout_ms(fd, seconds * 1000LL); }

// Reads once, retrying only when a signal interrupted the read.
ssize_t recv_block(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// A refused request may still be arriving (an oversized head or body): closing with
// unread input makes the kernel reset the connection, and the client can lose the 400
// it has not read yet. So read on for a short while before closing.
void drain_then_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  set_recv_timeout(fd, 1);
  char buf[kBlock];
  size_t total = 0;
  // Bounded in bytes and in time, so a trickling client cannot hold the slot.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (total < (1u << 20) && std::chrono::steady_clock::now() < end) {
    ssize_t r = recv_block(fd, buf, sizeof buf);
    if (r <= 0) break;
    total += static_cast<size_t>(r);
  }
  ::close(fd);
}

void serve_connection(int fd, std::shared_ptr<const HttpHandler> handler, int recv_timeout_s) {
  // Each read waits at most the per-read time-out, and the request as a whole at most a few
  // seconds more: a byte now and then does not keep a slot for hours.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(recv_timeout_s) +
                  std::chrono::milliseconds(kRequestGraceMs);
  // A client that stops reading the answer gives its connection up after as long.
  const int send_ms = recv_timeout_s * 1000;
  HttpRequestReader reader;
  char buf[kBlock];
  bool answer = true;
  while (reader.state == HttpRequestReader::need_more) {
    if (g_closed.load()) {
      answer = false;
      break;
    }
    if (reader.head_complete()) g_readers.done(fd);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      answer = reader.head_complete();  // as after a time-out: the body is what arrived
      break;
    }
    set_recv_timeout_ms(fd, std::min<long long>(left.count(), recv_timeout_s * 1000LL));
    ssize_t r = recv_block(fd, buf, sizeof buf);
    if (r <= 0) {
      // End of file, error or time-out: before the end of the head there is no
      // request to answer; after it, the body is what arrived.
      answer = reader.head_complete();
      break;
    }
    reader.feed(std::string_view(buf, static_cast<size_t>(r)));
  }
  g_readers.done(fd);
  if (answer && reader.state == HttpRequestReader::bad) {
    send_all(fd, http_response_text(HttpResp{400, "application/json; charset=utf-8", "", {}}, false), send_ms, -1);
    drain_then_close(fd);
  } else if (answer && !g_closed.load()) {
    TcpEnds ends;
    if (socket_ends(fd, ends)) reader.req.ends = ends;
    HttpResp resp = (*handler)(reader.req);
    send_all(fd, http_response_text(resp, reader.req.method == "HEAD"), send_ms, -1);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  } else {
    ::close(fd);
  }
  g_active.fetch_sub(1);
}

}  // namespace

bool http_listen(const std::string& bind, int port, std::string& err) {
  std::signal(SIGPIPE, SIG_IGN);
  uint32_t addr = 0;
  if (!parse_ipv4(bind, addr)) {
    err = "bad bind address " + bind;
    return false;
  }
  bool socket_failed = false;
  int fd = listen_tcp4(addr, port, 32, false, &socket_failed);
  if (fd < 0) {
    err = socket_failed ? "socket failed" : "port " + std::to_string(port) + " is busy";
    return false;
  }
  if (g_listen_fd >= 0) ::close(g_listen_fd);
  g_listen_fd = fd;
  g_closed.store(false);
  return true;
}

void http_serve(const HttpHandler& handler, const std::function<bool()>& stop, int recv_timeout_s) {
  // Connection threads may outlive this call by a little: they share their own copy.
  auto shared = std::make_shared<const HttpHandler>(handler);
  for (;;) {
    if (stop()) {
      if (g_listen_fd >= 0) ::close(g_listen_fd);
      g_listen_fd = -1;
      http_wait_idle(1000);
      g_closed.store(true);
      return;
    }
    if (g_listen_fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    pollfd p{g_listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Every slot taken: a client still trickling its head in gives its slot up first; only
    // then is the newcomer refused.
    if (!admit_connection(g_active.load(), kSlots, g_readers)) {
      ::close(fd);
      continue;
    }
    g_active.fetch_add(1);
    g_readers.start(fd);
    try {
      std::thread(serve_connection, fd, shared, recv_timeout_s).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the connection goes unanswered like an extra one.
      g_readers.done(fd);
      ::close(fd);
      g_active.fetch_sub(1);
    }
  }
}

int http_port() {
  if (g_listen_fd < 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(g_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

int http_connections() { return g_active.load(); }

bool http_wait_idle(int max_ms) {
  for (int waited = 0; g_active.load() > 0; waited += 20) {
    if (waited >= max_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tester_http
