#include "common/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace {

constexpr int kTcpEstablished = 1;  // the kernel's TCP_ESTABLISHED state number

// One exact look-up: the kernel finds the socket by its four-tuple, so no table of every
// connection is walked. `family` is the client socket's: an IPv6 socket reaches 127.0.0.1
// through a mapped address.
bool ask_sock_diag(const TcpEnds& e, int family, uint32_t& uid) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST;
  msg.nh.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<uint8_t>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The client's view: its own end is the source, ours the destination.
  msg.req.id.idiag_sport = htons(e.peer_port);
  msg.req.id.idiag_dport = htons(e.local_port);
  auto put = [family](uint32_t* words, uint32_t addr) {
    if (family == AF_INET) {
      words[0] = htonl(addr);
    } else {
      words[2] = htonl(0xffff);
      words[3] = htonl(addr);
    }
  };
  put(msg.req.id.idiag_src, e.peer_addr);
  put(msg.req.id.idiag_dst, e.local_addr);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf);
      int left = static_cast<int>(n);
      for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: no such socket
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The kernel falls back to a listening socket on the source port: only the connection
        // itself counts.
        if (d->idiag_state != kTcpEstablished || d->id.idiag_sport != msg.req.id.idiag_sport ||
            d->id.idiag_dport != msg.req.id.idiag_dport ||
            std::memcmp(d->id.idiag_src, msg.req.id.idiag_src, sizeof d->id.idiag_src) != 0 ||
            std::memcmp(d->id.idiag_dst, msg.req.id.idiag_dst, sizeof d->id.idiag_dst) != 0)
          continue;
        uid = d->idiag_uid;
        found = true;
        break;
      }
    }
  }
  ::close(fd);
  return found;
}

// "0100007F:1F8E" (an address as the kernel's 32-bit words printed in hex, then the port) into
// an IPv4 address; IPv6 fields must hold a mapped IPv4 address.
bool parse_end(std::string_view field, uint32_t& addr, uint16_t& port) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return false;
  auto hex = [](std::string_view s, unsigned long& v) {
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned long>(d);
    }
    return true;
  };
  unsigned long p = 0;
  if (!hex(field.substr(colon + 1), p) || p > 0xffff) return false;
  port = static_cast<uint16_t>(p);
  // Each word is the address's bytes in memory order, printed as a native integer.
  auto word = [&](size_t at, uint32_t& net) {
    unsigned long v = 0;
    if (!hex(field.substr(at, 8), v)) return false;
    net = static_cast<uint32_t>(v);  // native integer == the bytes as stored
    return true;
  };
  uint32_t w[4] = {};
  if (colon == 8) {
    if (!word(0, w[0])) return false;
    addr = ntohl(w[0]);
    return true;
  }
  for (size_t i = 0; i < 4; ++i)
    if (!word(i * 8, w[i])) return false;
  if (w[0] != 0 || w[1] != 0 || w[2] != htonl(0xffff)) return false;
  addr = ntohl(w[3]);
  return true;
}

}  // namespace

bool socket_ends(int fd, TcpEnds& out) {
  sockaddr_in a{}, b{};
  socklen_t la = sizeof a, lb = sizeof b;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || b.sin_family != AF_INET) return false;
  out.local_addr = ntohl(a.sin_addr.s_addr);
  out.local_port = ntohs(a.sin_port);
  out.peer_addr = ntohl(b.sin_addr.s_addr);
  out.peer_port = ntohs(b.sin_port);
  return true;
}

bool is_loopback(uint32_t addr) { return (addr >> 24) == 127; }

bool uid_in_proc_net_tcp(std::string_view text, const TcpEnds& e, uint32_t& uid) {
  size_t start = text.find('\n');  // the column titles
  while (start != std::string_view::npos && start + 1 < text.size()) {
    size_t end = text.find('\n', start + 1);
    std::string_view line = text.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    start = end;
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::string_view f[8];
    size_t n = 0, i = 0;
    while (n < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      f[n++] = line.substr(i, j - i);
      i = j;
    }
    if (n < 8 || f[3] != "01") continue;  // established only
    uint32_t la = 0, ra = 0;
    uint16_t lp = 0, rp = 0;
    if (!parse_end(f[1], la, lp) || !parse_end(f[2], ra, rp)) continue;
    if (la != e.peer_addr || lp != e.peer_port || ra != e.local_addr || rp != e.local_port) continue;
    char* stop = nullptr;
    std::string num(f[7]);
    unsigned long v = std::strtoul(num.c_str(), &stop, 10);
    if (num.empty() || *stop != 0 || v > 0xffffffffUL) continue;
    uid = static_cast<uint32_t>(v);
    return true;
  }
  return false;
}

bool client_uid(const TcpEnds& e, const std::string& proc_root, uint32_t& uid) {
  if (ask_sock_diag(e, AF_INET, uid) || ask_sock_diag(e, AF_INET6, uid)) return true;
  // Without the diagnostics module (or in a sandbox that forbids netlink) the tables in /proc
  // say the same, only slower.
  for (const char* name : {"/net/tcp", "/net/tcp6"}) {
    std::string text;
    if (read_file(proc_root + name, text) && uid_in_proc_net_tcp(text, e, uid)) return true;
  }
  return false;
}
