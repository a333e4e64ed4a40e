#include "agent/net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/name_lookup.h"
#include "common/net_io.h"
#include "common/request_marker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int left_ms(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// The status of a response head "HTTP/x.y NNN ...", 0 when it is not one.
int status_of_head(const std::string& resp) {
  if (resp.size() < 12 || resp.compare(0, 5, "HTTP/") != 0) return 0;
  int st = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (resp[i] < '0' || resp[i] > '9') return 0;
    st = st * 10 + (resp[i] - '0');
  }
  return st;
}

// Owns a descriptor so that every return path closes it.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool connect_to(const UrlParts& u, Clock::time_point deadline, int cancel_fd, Fd& s) {
  // The name look-up is part of the call's time, like connecting.
  std::vector<uint32_t> addrs = lookup_ipv4(u.host, left_ms(deadline), cancel_fd);
  char* end = nullptr;
  long port = std::strtol(u.port.c_str(), &end, 10);
  if (addrs.empty() || u.port.empty() || *end != 0 || port < 1 || port > 65535) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(addrs.front());
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return false;
  int rc = ::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int err = errno;
  if (rc == 0) return true;
  if (err != EINPROGRESS) return false;
  if (wait_fd(s.fd, POLLOUT, left_ms(deadline), cancel_fd) != 1) return false;
  int soerr = -1;
  socklen_t len = sizeof soerr;
  return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
}

}  // namespace

bool split_http_url(const std::string& url, UrlParts& out) {
  static const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  out.host_port = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = out.host_port.find(':');
  out.host = out.host_port.substr(0, colon);
  out.port = colon == std::string::npos ? "80" : out.host_port.substr(colon + 1);
  return true;
}

HttpAnswer http_call(const std::string& method, const std::string& url, int timeout_ms,
                     const std::string& extra_headers, const std::string& body, int cancel_fd) {
  HttpAnswer ans;
  UrlParts u;
  if (url.empty() || !split_http_url(url, u)) return ans;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Fd s;
  if (!connect_to(u, deadline, cancel_fd, s)) return ans;

  std::string req = method + " " + u.path + " HTTP/1.0\r\nHost: " + u.host_port;
  if (method == "POST") req += std::string("\r\nX-Kovra: ") + kRequestMarker;
  req += extra_headers;
  if (!body.empty()) req += "\r\nContent-Type: application/x-www-form-urlencoded";
  req += "\r\nContent-Length: " + std::to_string(body.size());
  req += "\r\nConnection: close\r\n\r\n";
  req += body;
  send_all(s.fd, req, left_ms(deadline), cancel_fd);  // a partial send still lets the answer be read

  std::string resp;
  char buf[16384];
  for (;;) {
    if (resp.size() >= kMaxHttpResponse) {
      ans.too_large = true;  // reading stops here; the caller decides what a cut answer is worth
      break;
    }
    ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      resp.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // The deadline covers the whole answer: a byte now and then does not extend it. An answer
    // still arriving when time is up (or the agent stops) is no answer.
    int left = left_ms(deadline);
    if (left == 0 || wait_fd(s.fd, POLLIN, left, cancel_fd) != 1) return ans;
  }

  size_t blank = resp.find("\r\n\r\n");
  if (blank == std::string::npos) return ans;
  ans.status = status_of_head(resp);
  if (ans.status == 0) return ans;
  resp.erase(0, blank + 4);  // in place: a large answer is not copied again
  ans.body = std::move(resp);
  return ans;
}

bool http_request(const std::string& method, const std::string& url, std::string& out, int timeout_ms,
                  const std::string& extra_headers, const std::string& body, int cancel_fd) {
  HttpAnswer a = http_call(method, url, timeout_ms, extra_headers, body, cancel_fd);
  if (a.status != 200) {
    out.clear();
    return false;
  }
  out = std::move(a.body);
  return true;
}
