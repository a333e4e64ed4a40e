/*
 * Provides the socket plumbing for server tests in two halves. The listening half opens a port and
 * waits on it together with a wake descriptor. The client half connects to loopback, sends raw
 * bytes, reads until the server closes and picks the raw response apart. The exchange functions
 * own their socket from connect to close, while the smaller helpers leave closing to the caller.
 */
#include "test/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/listener.h"

namespace {

int bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

int open_test_listener(uint32_t addr, int backlog, int& port, int flags) {
  int fd = listen_tcp4(addr, port, backlog, (flags & SOCK_NONBLOCK) != 0);
  if (fd < 0) std::abort();
  // `port` goes in as the wish and comes out as the fact: 0 is replaced by the number the kernel
  // chose.
  port = bound_port(fd);
  return fd;
}

int accept_until_woken(int listen_fd, int wake_fd) {
  pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (::poll(p, 2, -1) < 0) return -1;
  // Checked before the listener, so a stop wins over connections still queued. Nothing here drains
  // the wake descriptor, so it stays readable for later calls.
  if (p[1].revents) return -2;
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int port = bound_port(fd);
  ::close(fd);
  return port;
}

int connect_loopback(int port, int recv_timeout_s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (recv_timeout_s > 0) {
    timeval tv{};
    tv.tv_sec = recv_timeout_s;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return fd;
}

void send_every_byte(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t r = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (r <= 0) return;
    off += static_cast<size_t>(r);
  }
}

std::string read_until_closed(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    // A close gives 0 and a timeout or error gives -1; either way the bytes received so far are
    // returned.
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string raw_exchange(int port, const std::string& request) {
  int fd = connect_loopback(port, 10);
  if (fd < 0) return "";
  send_every_byte(fd, request);
  std::string out = read_until_closed(fd);
  ::close(fd);
  return out;
}

std::string http_test_exchange(int port, const std::vector<std::string>& pieces, int pause_ms, bool shut_write) {
  int fd = connect_loopback(port, 30);
  if (fd < 0) return "connect failed";
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Pauses fall between pieces only: three pieces with 50 ms wait 100 ms in total.
    if (i > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    send_every_byte(fd, pieces[i]);
  }
  // Tells the server that no more input follows while the answer can still be read.
  if (shut_write) ::shutdown(fd, SHUT_WR);
  std::string out = read_until_closed(fd);
  ::close(fd);
  return out;
}

int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  // Offset 9 skips "HTTP/1.1 ", and atoi stops at the space after the number. The 12 characters
  // required above are that prefix plus three digits.
  return std::atoi(response.c_str() + 9);
}

std::string body_of(const std::string& response) {
  size_t p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

HttpTestResp http_test_parse(const std::string& raw) {
  HttpTestResp r;
  size_t end = raw.find("\r\n\r\n");
  // Stricter than status_of: another HTTP version or a missing blank line leaves the status at 0
  // and everything else empty.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  // `end` is where the last header's own line break starts, so end + 2 is just past it. For
  // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi", pos starts at 17, end is 21, and after one line pos is 23
  // and the loop stops. Without headers it never runs.
  while (pos < end + 2) {
    size_t e = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, e - pos);
    r.header_lines.push_back(line);
    size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated name keeps its last value here, while header_lines keeps every occurrence. A line
    // without ": " appears only there.
    if (colon != std::string::npos) r.headers[name] = line.substr(colon + 2);
    pos = e + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}
