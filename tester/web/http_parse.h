// Request parsing and response text of the tester's HTTP server, free of sockets so
// that tests and the fuzzer can drive them with any byte sequence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tester/web/http_server.h"

namespace tester_http {

inline constexpr size_t kHttpMaxHead = 65535;     // bytes before the empty line
inline constexpr uint64_t kHttpMaxBody = 1048576;  // largest Content-Length accepted

// Collects one request from the bytes of a connection as they arrive.
struct HttpRequestReader {
  enum State { need_more, bad, done };

  // Adds received bytes. `need_more` until the head and the announced body are in.
  State feed(std::string_view bytes);
  // The peer closed (or a read failed): a request whose head is complete goes on with
  // the body received so far; before the end of the head there is nothing to answer.
  bool head_complete() const { return head_done; }

  HttpReq req;
  std::string buf;  // head bytes until the empty line has been seen
  bool head_done = false;
  uint64_t want = 0;  // announced body length
  State state = need_more;
};

// Parses a request head (without the final empty line). False: answer 400.
bool http_parse_head(std::string_view head, HttpReq& out);
// Full response text; HEAD leaves the body out but keeps its Content-Length.
std::string http_response_text(const HttpResp& r, bool head_only);

}  // namespace tester_http
