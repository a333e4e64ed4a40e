/*
 * Serves one connection at a time on a background thread: loop() waits in accept_until_woken,
 * reads a request, records it under the mutex, sends back the handler's text and closes the
 * socket. stop() ends the wait through a pipe and joins the thread before it closes the listener.
 * The free functions are the client side, which reads until the server closes, and the listener
 * setup.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/listener.h"

LocalServer::LocalServer(Handler h, int port) : handler_(std::move(h)) {
  port_ = port;
  // Replaces port_ with the port really bound, so a requested 0 is a usable number before the
  // thread starts.
  fd_ = open_test_listener(INADDR_LOOPBACK, 16, port_);
  if (::pipe(wake_) != 0) std::abort();
  thread_ = std::thread([this] { loop(); });
}

LocalServer::~LocalServer() {
  stop();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void LocalServer::stop() {
  // The destructor calls stop() again after an explicit stop(); the joined thread makes that
  // second call do nothing.
  if (!thread_.joinable()) return;
  (void)!::write(wake_[1], "x", 1);
  // The thread polls fd_ until it ends, so the descriptor may be closed only after the join.
  thread_.join();
  ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> LocalServer::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

int accept_until_woken(int listen_fd, int wake_fd) {
  pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (::poll(p, 2, -1) < 0) return -1;
  // The wake pipe is looked at first, so stopping wins over a connection that is already waiting.
  if (p[1].revents) return -2;
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void LocalServer::loop() {
  for (;;) {
    int c = accept_until_woken(fd_, wake_[0]);
    if (c == -2) return;
    if (c < 0) continue;
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[4096];
    for (;;) {
      size_t end = req.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = 0;
        const char* h = strcasestr(req.c_str(), "\r\nContent-Length:");
        // 17 is the length of the searched text, line break and colon included; strtoul skips the
        // space after it.
        if (h && h < req.c_str() + end) cl = std::strtoul(h + 17, nullptr, 10);
        // With the blank line at offset 50 and a Content-Length of 10, reading goes on until 64
        // bytes are there.
        if (req.size() >= end + 4 + cl) break;
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A closed peer or the two-second timeout ends the reading; what came so far is still
      // recorded and answered.
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(req);
    }
    // Runs outside the lock, so a slow handler does not block requests().
    std::string resp = handler_(req);
    size_t off = 0;
    while (off < resp.size()) {
      ssize_t n = ::send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(c);
  }
}

std::string LocalServer::reply(int status, const std::string& body, const std::string& type) {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int connect_loopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

std::string raw_exchange(int port, const std::string& request) {
  int s = connect_loopback(port);
  std::string out;
  if (s >= 0) {
    timeval tv{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
  }
  return out;
}

int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  // The status starts after the nine characters of "HTTP/1.0 "; under 12 characters its three
  // digits cannot be complete.
  return std::atoi(response.c_str() + 9);
}

std::string body_of(const std::string& response) {
  size_t p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

int open_test_listener(uint32_t addr, int backlog, int& port, int flags) {
  int fd = listen_tcp4(addr, port, backlog, (flags & SOCK_NONBLOCK) != 0);
  if (fd < 0) std::abort();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}
