/*
 * Reads dotted IPv4 text and opens listening TCP sockets, keeping addresses in host byte order
 * except inside the socket structures.
 */
#include "common/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool parse_ipv4(const std::string& text, uint32_t& addr) {
  in_addr a{};
  // inet_pton gives 0 for malformed text; `addr` is then left as it was.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  addr = ntohl(a.s_addr);
  return true;
}

int listen_tcp4(uint32_t addr, int port, int backlog, bool nonblocking, bool* socket_failed) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (socket_failed) *socket_failed = fd < 0;
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    // close() may overwrite errno, so the reason bind or listen failed is kept across it.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
