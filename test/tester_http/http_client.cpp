/*
 * Connects to a server on the local machine, sends request bytes in pieces chosen by the caller
 * and splits the raw reply into status, headers and body. http_test_exchange does connect, send,
 * read and close in one call, and its result can go straight to http_test_parse. Whoever calls
 * http_test_connect directly owns the socket and has to close it.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

int http_test_connect(int port) {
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
  timeval tv{};
  tv.tv_sec = 30;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string http_test_read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string http_test_exchange(int port, const std::vector<std::string>& pieces, int pause_ms, bool shut_write) {
  int fd = http_test_connect(port);
  if (fd < 0) return "connect failed";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    size_t off = 0;
    while (off < pieces[i].size()) {
      // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE
      // that would end the test program. A reply already sent is still read afterwards.
      ssize_t r = ::send(fd, pieces[i].data() + off, pieces[i].size() - off, MSG_NOSIGNAL);
      if (r <= 0) break;
      off += static_cast<size_t>(r);
    }
  }
  if (shut_write) ::shutdown(fd, SHUT_WR);
  std::string out = http_test_read_all(fd);
  ::close(fd);
  return out;
}

HttpTestResp http_test_parse(const std::string& raw) {
  HttpTestResp r;
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  size_t pos = raw.find("\r\n") + 2;
  // The last header's line break is the first half of the blank-line mark, hence end + 2.
  while (pos < end + 2) {
    size_t e = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, e - pos);
    r.header_lines.push_back(line);
    size_t colon = line.find(": ");
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For a repeated header the last value wins here; header_lines keeps them all.
    if (colon != std::string::npos) r.headers[name] = line.substr(colon + 2);
    pos = e + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}
