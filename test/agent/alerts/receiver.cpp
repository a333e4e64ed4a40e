#include "test/agent/alerts/receiver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "test/support/raw_http.h"

namespace {

// One connection's reads and writes, plain or TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  int read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0)); }
  bool write(const char* p, size_t n) {
    while (n > 0) {
      int k = ssl ? SSL_write(ssl, p, static_cast<int>(n)) : static_cast<int>(::send(fd, p, n, MSG_NOSIGNAL));
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
};

bool wait_readable(int fd, int wake_fd, int ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  return ::poll(p, 2, ms) > 0 && p[0].revents && !p[1].revents;
}

}  // namespace

Receiver::Receiver(Handler h, const std::string& cert, const std::string& key) : handler_(std::move(h)) {
  if (!cert.empty()) {
    tls_ = true;
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (!c || SSL_CTX_use_certificate_file(c, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM) != 1)
      std::abort();
    ctx_ = c;
  }
  fd_ = open_test_listener(INADDR_LOOPBACK, 64, port_);
  if (::pipe(wake_) != 0) std::abort();
  accept_ = std::thread([this] {
    for (;;) {
      int c = accept_until_woken(fd_, wake_[0]);
      if (c == -2) return;
      if (c < 0) continue;
      ++connections_;
      std::lock_guard<std::mutex> g(mu_);
      conns_.emplace_back([this, c] { serve(c); });
    }
  });
}

Receiver::~Receiver() {
  stop_ = true;
  (void)!::write(wake_[1], "x", 1);
  accept_.join();
  for (auto& t : conns_) t.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string Receiver::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> Receiver::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void Receiver::serve(int fd) {
  Conn c{fd};
  if (tls_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(c.ssl, fd);
    if (!wait_readable(fd, wake_[0], 5000) || SSL_accept(c.ssl) != 1) {
      SSL_free(c.ssl);
      ::close(fd);
      return;
    }
  }
  std::string req;
  char buf[8192];
  for (;;) {
    size_t end = req.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = std::strtoul(request_header(req, "content-length").c_str(), nullptr, 10);
      if (req.size() >= end + 4 + cl) break;
    }
    if ((!c.ssl || SSL_pending(c.ssl) == 0) && !wait_readable(fd, wake_[0], 5000)) break;
    int n = c.read(buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  if (!req.empty()) {
    Reply r = handler_(req);
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(req);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delay_ms);
    while ((r.silent || std::chrono::steady_clock::now() < until) && !stop_) {
      pollfd w{wake_[0], POLLIN, 0};
      ::poll(&w, 1, 20);
    }
    if (!stop_) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n" + r.headers + "Connection: close\r\n";
      if (r.stream_bytes == 0) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      head += "\r\n";
      if (c.write(head.data(), head.size()) && r.stream_bytes == 0) c.write(r.body.data(), r.body.size());
      std::string chunk(65536, 'x');
      for (size_t sent = 0; sent < r.stream_bytes && !stop_;) {
        size_t n = std::min(chunk.size(), r.stream_bytes - sent);
        if (!c.write(chunk.data(), n)) break;
        sent += n;
        streamed_ += n;
      }
    }
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ::close(fd);
}

std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::string request_body(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

std::string request_header(const std::string& request, const std::string& name) {
  size_t end = request.find("\r\n\r\n");
  std::string head = request.substr(0, end);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t next = head.find("\r\n", start);
    std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    pos = next;
  }
  return "";
}

void make_test_certificate(const std::string& dir) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the openssl command is needed to make the test certificate";
}
