// A blocking loopback client for the server tests: raw bytes in, raw bytes out.
#pragma once
#include <map>
#include <string>
#include <vector>

// Connected socket to 127.0.0.1:port, or -1.
int http_test_connect(int port);
// Sends every piece (pausing `pause_ms` between them), optionally closes the sending
// side, then reads until the server closes. Reads give up after 30 s of silence.
std::string http_test_exchange(int port, const std::vector<std::string>& pieces, int pause_ms = 0,
                               bool shut_write = false);
// Everything the server sends on `fd` until it closes (or 30 s of silence).
std::string http_test_read_all(int fd);

struct HttpTestResp {
  int status = 0;            // 0 when nothing parsable came back
  std::vector<std::string> header_lines;  // in the order sent
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};
HttpTestResp http_test_parse(const std::string& raw);
