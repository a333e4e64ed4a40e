#include "agent/web/http_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "agent/net/post_senders.h"
#include "common/http_text.h"
#include "common/listener.h"
#include "common/net_io.h"
#include "common/text.h"

namespace agent_http {

namespace {

constexpr size_t kMaxHead = 16383;
constexpr int kSendTimeoutMs = 2000;
constexpr int kLingerMs = 1000;
constexpr size_t kCopyBodyBytes = 65536;
constexpr size_t kLingerBytes = 1u << 20;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool dotted_ipv4(const std::string& s) {
  uint32_t a = 0;
  return parse_ipv4(s, a);
}

}  // namespace

std::string HttpReq::header(std::string_view name) const {
  std::string want = lower(std::string(name));
  size_t pos = head.find('\n');  // skip the request line
  while (pos != std::string::npos && pos + 1 < head.size()) {
    size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (trim(line).empty()) break;
    size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == want) return trim(line.substr(colon + 1));
    pos = end;
  }
  return "";
}

bool parse_request(const std::string& raw, HttpReq& out) {
  // The request line ends at the first CR or LF, whatever follows: a target can never reach
  // into the header lines.
  std::string_view line(raw.data(), std::min(raw.find_first_of("\r\n"), raw.size()));
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = out.target.find('?');
  out.path = out.target.substr(0, q);
  out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
  size_t end = raw.find("\r\n\r\n");
  out.head = end == std::string::npos ? raw : raw.substr(0, end + 2);
  return true;
}

HeadRead read_request(int fd, std::string& raw, int timeout_ms, int total_ms, int cancel_fd) {
  raw.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
  char buf[4096];
  while (raw.find("\r\n\r\n") == std::string::npos) {
    if (raw.size() > kMaxHead) return HeadRead::too_large;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      raw.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return HeadRead::abandoned;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return HeadRead::abandoned;
    // Each wait is bounded, and so is the head as a whole: a byte every second does not keep
    // the connection alive.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HeadRead::abandoned;
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), timeout_ms));
    if (wait_fd(fd, POLLIN, wait_ms, cancel_fd) != 1) return HeadRead::abandoned;
  }
  return HeadRead::complete;
}

void linger_after_refusal(int fd, int cancel_fd) {
  // Closing with unread input makes the kernel reset the connection, and the client may lose
  // the answer it has not read yet: read on briefly, bounded in bytes and time.
  ::shutdown(fd, SHUT_WR);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
  char buf[4096];
  size_t total = 0;
  while (total < kLingerBytes) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wait_fd(fd, POLLIN, static_cast<int>(left.count()), cancel_fd) != 1) return;
  }
}

void send_response(int fd, int status, const std::string& type, const std::string& body) {
  std::string out = http_response_head(status, http_reason(status, {200, 204, 403, 404, 502}), type, body.size(),
                                       HeaderOrder::connection_last) + "\r\n";
  if (body.size() <= kCopyBodyBytes) {
    out += body;
    send_all(fd, out, kSendTimeoutMs, -1);
    return;
  }
  // A large body (a relayed answer of megabytes) goes out without a second copy of it.
  if (send_all(fd, out, kSendTimeoutMs, -1)) send_all(fd, body, kSendTimeoutMs, -1);
}

std::string local_hostname() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return lower(name);
}

bool host_allowed(const std::string& host, const std::vector<std::string>& allow_host,
                  const std::string& hostname) {
  if (host.empty() || host[0] == '[') return true;
  std::string h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string::npos) h.erase(colon);
  h = lower(h);
  if (dotted_ipv4(h)) return true;
  if (h == "localhost" || ends_with(h, ".localhost")) return true;
  if (!hostname.empty() && (h == hostname || h == hostname + ".local" || h == hostname + ".lan")) return true;
  for (const auto& a : allow_host)
    if (h == lower(a)) return true;
  return false;
}

Refusal check_request(const HttpReq& req, const std::vector<std::string>& allow_host, const std::string& hostname,
                      const std::function<bool()>& sender_may_post, bool changes_state) {
  std::string host = req.header("host");
  if (!host_allowed(host, allow_host, hostname)) return {403, "forbidden host"};
  if (req.method == "OPTIONS") return {403, "cross-origin requests are not allowed"};
  if (req.method != "GET" && req.method != "POST") return {404, "not found"};
  bool change = req.method == "POST" || changes_state;
  // A browser says where a request comes from; another site's page gets nothing here except
  // by following a link to a page.
  if (lower(req.header("sec-fetch-site")) == "cross-site" &&
      !(!change && lower(req.header("sec-fetch-mode")) == "navigate"))
    return {403, "cross-site request blocked"};
  if (change) {
    if (req.header("x-kovra").empty()) return {403, "missing X-Kovra header"};
    std::string origin = req.header("origin");
    if (!origin.empty() && origin != "http://" + host && origin != "https://" + host)
      return {403, "cross-origin request blocked"};
    // Beyond the browser checks: a change may come only from this machine or a listed peer.
    if (!sender_may_post()) return {403, "sender not allowed"};
  }
  return {};
}

namespace {

// IPv4 address of the other end in host byte order; false for anything else.
bool peer_ipv4(int fd, uint32_t& addr) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return false;
  addr = ntohl(reinterpret_cast<sockaddr_in*>(&ss)->sin_addr.s_addr);
  return true;
}

}  // namespace

void serve_request(int fd, const ServeOptions& opt, const Router& route) {
  std::string raw;
  if (opt.readers) opt.readers->start(fd);
  HeadRead got = read_request(fd, raw, opt.read_timeout_ms, opt.head_deadline_ms, opt.cancel_fd);
  if (opt.readers) opt.readers->done(fd);
  if (got == HeadRead::abandoned) return;
  if (got == HeadRead::too_large) {
    send_response(fd, 431, "text/plain", "request head too large");
    linger_after_refusal(fd, opt.cancel_fd);
    return;
  }
  HttpReq req;
  if (!parse_request(raw, req)) return;
  auto may_post = [&] {
    uint32_t addr = 0;
    if (!peer_ipv4(fd, addr)) return false;
    if (opt.senders) return opt.senders->allows(addr);
    return post_sender_allowed(addr, {});
  };
  bool change_get = opt.changes_state && opt.changes_state(req);
  Refusal r = check_request(req, opt.allow_host, local_hostname(), may_post, change_get);
  if (r.status == 0 && (req.method == "POST" || change_get)) {
    // Reading stays open to every local user; changing needs the right one.
    static const LocalAdmins own = [] {
      std::string unused;
      return local_admins("", "kovrad", "admin_group in kovra.conf", nullptr, unused);
    }();
    std::string why = local_change_refusal(fd, opt.admins ? *opt.admins : own);
    if (!why.empty()) r = {403, why};
  }
  if (r.status != 0) {
    send_response(fd, r.status, "text/plain; charset=utf-8", r.body);
    return;
  }
  HttpResp answer = route(req);
  send_response(fd, answer.status, answer.type, answer.body);
}

}  // namespace agent_http
