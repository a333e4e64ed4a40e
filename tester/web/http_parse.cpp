/*
 * Turns the bytes of a connection into one request and a response into text. The reader's feed
 * gathers bytes until the empty line, has http_parse_head fill the request, then collects the body
 * up to the announced length. Its state moves once from need_more to done or bad and stays there.
 */
#include "tester/web/http_parse.h"

#include <algorithm>

#include "common/http_text.h"

namespace tester_http {

namespace {

// Content-Length as an unsigned decimal; false when it is not one (trailing blanks allowed).
// Values past the body limit are capped just above it, so no overflow can sneak under it.
bool parse_length(std::string_view v, uint64_t& n) {
  n = 0;
  size_t i = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(v[i] - '0');
    // At most 1048577 enters the next round, so n * 10 + 9 fits easily however many digits follow.
    if (n > kHttpMaxBody) n = kHttpMaxBody + 1;
  }
  // An empty value or one without a leading digit is no length, not zero.
  if (i == 0) return false;
  for (; i < v.size(); ++i)
    if (v[i] != ' ' && v[i] != '\t') return false;
  return true;
}

}  // namespace

// A missing parameter and an empty one both come back as an empty string.
std::string HttpReq::param(const std::string& name) const {
  return query_param(query, name, true).value_or(std::string());
}

bool http_parse_head(std::string_view head, HttpReq& out) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  // The last space ends the target, so one with spaces inside stays whole; a line with a single
  // space is refused.
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t qm = target.find('?');
  out.path = std::string(target.substr(0, qm));
  out.query = qm == std::string_view::npos ? std::string() : std::string(target.substr(qm + 1));
  out.headers.clear();

  size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    // After the last line this passes head.size(), which ends the loop.
    pos = end + 2;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Names are stored in lower case, so lookups must use it; a repeated name keeps its last
    // value.
    out.headers[name] = std::string(value);
  }
  return true;
}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes) {
  if (state != need_more) return state;
  if (head_done) {
    // Bytes beyond the announced length are dropped.
    req.body.append(bytes.substr(0, static_cast<size_t>(want - req.body.size())));
    if (req.body.size() >= want) state = done;
    return state;
  }
  // The empty line may straddle the previous block: look back three bytes.
  size_t from = buf.size() >= 3 ? buf.size() - 3 : 0;
  // from is taken before this append, so it still refers to the old end of buf.
  buf.append(bytes);
  size_t end = buf.find("\r\n\r\n", from);
  if (end == std::string::npos) {
    // The three bytes past the limit may still be the start of the empty line.
    if (buf.size() > kHttpMaxHead + 3) state = bad;
    return state;
  }
  if (end > kHttpMaxHead || !http_parse_head(std::string_view(buf).substr(0, end), req)) {
    state = bad;
    return state;
  }
  head_done = true;
  auto cl = req.headers.find("content-length");
  // rest points into buf, so the body must be copied out before buf is cleared.
  std::string_view rest = std::string_view(buf).substr(end + 4);
  if (cl == req.headers.end()) {
    // Without a Content-Length the body is what came along with the head, and the request is done
    // at once.
    want = rest.size();
  } else if (!parse_length(cl->second, want) || want > kHttpMaxBody) {
    state = bad;
    return state;
  }
  // With length 10 and 4 bytes here, the state stays need_more and later calls add up to 6.
  req.body.assign(rest.substr(0, static_cast<size_t>(std::min<uint64_t>(want, rest.size()))));
  buf.clear();
  buf.shrink_to_fit();
  if (req.body.size() >= want) state = done;
  return state;
}

std::string http_response_text(const HttpResp& r, bool head_only) {
  // The head text is left open so that r.headers can follow before the empty line.
  std::string out = http_response_head(r.status, http_reason(r.status, {200, 204, 400, 403, 404, 405, 409}), r.type,
                                       r.body.size(), HeaderOrder::connection_first);
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head_only) out += r.body;
  return out;
}

}  // namespace tester_http
