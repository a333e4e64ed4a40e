// The tester's small HTTP/1.1 server: one request per connection, one thread per
// connection, bodies by Content-Length only. Knows nothing of what the routes do.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/socket_owner.h"

namespace tester_http {

struct HttpReq {
  std::string method;
  std::string path;   // target up to the first '?'
  std::string query;  // after the first '?'
  std::string body;   // may be shorter than announced when the peer stopped sending
  std::map<std::string, std::string> headers;  // lower-case names; the last repeat wins
  std::optional<TcpEnds> ends;  // the connection's two ends; none when they could not be had

  // Decoded value of `name` in `query` ('+' and %XX decoded); empty when absent.
  std::string param(const std::string& name) const;
};

struct HttpResp {
  int status = 200;
  std::string type = "application/json; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;  // extra headers, sent in name order
};

using HttpHandler = std::function<HttpResp(const HttpReq&)>;

// Opens the process's listening socket on a dotted IPv4 address. Port 0 picks a free one.
bool http_listen(const std::string& bind, int port, std::string& err);

// Accept loop on the calling thread until `stop` holds (tested at least every 200 ms).
// Each connection gets up to `recv_timeout_s` seconds per read, and as long for each wait while
// sending the answer. On return the listening
// socket is closed, and connections that have not reached the handler yet are dropped;
// those already in the handler may still be finishing (see http_wait_idle).
void http_serve(const HttpHandler& handler, const std::function<bool()>& stop, int recv_timeout_s = 10);

// Port of the listening socket, 0 when none is open.
int http_port();
// Connections being served right now.
int http_connections();
// Waits until no connection is being served, at most `max_ms`; true when none is left.
bool http_wait_idle(int max_ms);

}  // namespace tester_http
