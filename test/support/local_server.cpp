/*
 * Serves one connection at a time on a background thread: read a request, record it, send the
 * handler's answer, close. The listener and the wake pipe are opened before the thread starts,
 * since its loop waits on both. A byte in the pipe ends that loop, and the mutex guards the
 * recorded requests shared with the test's thread.
 */
#include "test/support/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

LocalServer::LocalServer(Handler h, int port) : handler_(std::move(h)) {
  port_ = port;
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
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (!thread_.joinable()) return;
  (void)!::write(wake_[1], "x", 1);
  // The thread must be gone before its listening descriptor is closed.
  thread_.join();
  ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> LocalServer::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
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
        // 17 is the length of "\r\nContent-Length:". A match past the blank line belongs to the
        // body and is ignored.
        if (h && h < req.c_str() + end) cl = std::strtoul(h + 17, nullptr, 10);
        if (req.size() >= end + 4 + cl) break;
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      // Recorded before the reply goes out, so a client holding its answer finds its request here.
      requests_.push_back(req);
    }
    send_every_byte(c, handler_(req));
    ::close(c);
  }
}

std::string LocalServer::reply(int status, const std::string& body, const std::string& type) {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
