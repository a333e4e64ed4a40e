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

// Reading an answer stops once it holds this much.
inline constexpr size_t kMaxHttpResponse = 8u * 1024 * 1024;

struct HttpAnswer {
  int status = 0;          // the server's status; 0 when there was no usable answer
  std::string body;        // everything after the head, unchanged
  bool too_large = false;  // reading stopped at kMaxHttpResponse: the body is cut short
};

// One request with Connection: close. `timeout_ms` bounds the whole exchange (connecting,
// sending and receiving together), so a server that drips its answer cannot hold the caller
// longer. Every POST carries the X-Kovra request marker. `extra_headers` is appended verbatim,
// each header preceded by "\r\n". `cancel_fd`, when not -1, is a descriptor that becomes
// readable when the agent stops: the request then gives up at once.
HttpAnswer http_call(const std::string& method, const std::string& url, int timeout_ms,
                     const std::string& extra_headers = "", const std::string& body = "", int cancel_fd = -1);

// http_call reduced to its common use: true only for a 200 answer, with the body in `out`.
bool http_request(const std::string& method, const std::string& url, std::string& out, int timeout_ms,
                  const std::string& extra_headers = "", const std::string& body = "", int cancel_fd = -1);
