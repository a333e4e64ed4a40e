// Loopback sockets and a raw HTTP client for the server tests: raw bytes in, raw bytes out.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A listening socket on `addr` (host byte order) with a free port written to `port` (or the one
// asked for); aborts the test run when the system refuses one. `flags` is 0 or SOCK_NONBLOCK.
int open_test_listener(uint32_t addr, int backlog, int& port, int flags = 0);
// Waits for a connection on `listen_fd` or for `wake_fd` to become readable: the accepted
// socket, -1 when nothing was accepted (try again), -2 once woken (stop).
int accept_until_woken(int listen_fd, int wake_fd);
// A loopback port nobody listens on right now.
int free_port();

// A connected socket to 127.0.0.1:port, or -1. With `recv_timeout_s` > 0 every read on it gives
// up after that many seconds of silence.
int connect_loopback(int port, int recv_timeout_s = 0);
// Sends all of `data`, stopping at the first failed send.
void send_every_byte(int fd, const std::string& data);
// Everything the other end sends on `fd` until it closes (or a read times out).
std::string read_until_closed(int fd);

// A raw request to 127.0.0.1:port; everything the server sent until it closed ("" when nothing
// could be connected). Reads give up after 10 s of silence.
std::string raw_exchange(int port, const std::string& request);
// Sends every piece (pausing `pause_ms` between them), optionally closes the sending
// side, then reads until the server closes. Reads give up after 30 s of silence.
std::string http_test_exchange(int port, const std::vector<std::string>& pieces, int pause_ms = 0,
                               bool shut_write = false);

// Status number of a raw response, or 0.
int status_of(const std::string& response);
// Body of a raw response (after the first blank line).
std::string body_of(const std::string& response);

struct HttpTestResp {
  int status = 0;            // 0 when nothing parsable came back
  std::vector<std::string> header_lines;  // in the order sent
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};
HttpTestResp http_test_parse(const std::string& raw);
