// The agent's small HTTP/1.0 client: peer polls and relays to other agents and to kovra-gpu.
#pragma once
#include <string>

// The pieces of an "http://host:port/path" address.
struct UrlParts {
  std::string host_port;  // exactly as written in the url
  std::string host;
  std::string port;  // "80" when absent
  std::string path;  // "/" when absent
};

// False unless the url begins with "http://" (there is no TLS).
bool split_http_url(const std::string& url, UrlParts& out);

// One request with Connection: close. True only for a 200 answer; `out` then holds the body.
// Every POST carries the X-Kovra request marker. `extra_headers` is appended verbatim, each
// header preceded by "\r\n". The response is capped at 8 MiB. `cancel_fd`, when not -1, is a
// descriptor that becomes readable when the agent stops: the request then gives up at once.
bool http_request(const std::string& method, const std::string& url, std::string& out, int timeout_ms,
                  const std::string& extra_headers = "", const std::string& body = "", int cancel_fd = -1);
