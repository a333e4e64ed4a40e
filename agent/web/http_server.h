// One HTTP request per connection: reading it, the checks that keep foreign pages out, and the
// one response writer that sends what the routes answer.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/head_readers.h"
#include "common/local_admins.h"

class PeerAddresses;

namespace agent_http {

struct HttpReq {
  std::string method;
  std::string target;
  std::string path;   // target up to the first "?"
  std::string query;  // after the first "?", empty when none
  std::string head;   // the raw header block as received
  // First header of that name (ASCII case-insensitive), trimmed; empty when absent.
  std::string header(std::string_view name) const;
};

// Splits the received text into method, target, path and query. False when it holds fewer
// than two spaces (the request is then abandoned).
bool parse_request(const std::string& raw, HttpReq& out);

enum class HeadRead { complete, too_large, abandoned };

// Receives until the end of the header block. too_large past 16383 bytes without it;
// abandoned when the client closed, went silent for `timeout_ms`, took more than `total_ms`
// for the whole head, or `cancel_fd` (when not -1) became readable.
HeadRead read_request(int fd, std::string& raw, int timeout_ms, int total_ms, int cancel_fd);

// After a refusal: stops sending and reads what the client still sends, for at most a second
// and 1 MiB, so it receives the answer instead of a reset. The caller closes fd.
void linger_after_refusal(int fd, int cancel_fd);

void send_response(int fd, int status, const std::string& type, const std::string& body);

// The Host rule: empty, IPv6 literal, dotted IPv4, localhost, *.localhost, this computer's
// name (also + ".local" / ".lan") or one of `allow_host`, letter case ignored.
bool host_allowed(const std::string& host, const std::vector<std::string>& allow_host,
                  const std::string& hostname);

// The computer's host name, lower-cased.
std::string local_hostname();

struct Refusal {
  int status = 0;  // 0: the request passes
  std::string body;
};

// Every check a request passes before a route sees it. `sender_may_post` decides whether the
// connection's address may change anything (loopback or a configured peer). `changes_state`
// marks a GET that changes something (it then needs what a POST needs).
Refusal check_request(const HttpReq& req, const std::vector<std::string>& allow_host, const std::string& hostname,
                      const std::function<bool()>& sender_may_post, bool changes_state = false);

struct ServeOptions {
  std::vector<std::string> allow_host;
  PeerAddresses* senders = nullptr;  // null: only loopback may POST
  int read_timeout_ms = 2000;
  int cancel_fd = -1;
  int head_deadline_ms = 5000;     // the whole head, however it trickles in
  HeadReaders* readers = nullptr;  // where a connection still reading its head is listed
  // True for a GET that changes something (it must pass the POST checks).
  std::function<bool(const HttpReq&)> changes_state;
  // Which local users may change anything; null: this process's own uid (and root) only.
  const LocalAdmins* admins = nullptr;
};

// A route's answer; the server sends it.
struct HttpResp {
  int status = 200;
  std::string type;
  std::string body;
};

using Router = std::function<HttpResp(const HttpReq& req)>;

// Reads one request from `fd`, applies every check, hands a passing request to `route` and
// sends its answer. A change sent from this machine must also come from a local user that
// `opt.admins` allows.
// Returns without answering when nothing usable arrives; a head over 16 KiB gets 431. The
// caller closes `fd`.
void serve_request(int fd, const ServeOptions& opt, const Router& route);

}  // namespace agent_http
