/*
 * Turns raw request text into decoded values and builds the fixed start of a response. A query is
 * first cut at '&' and '=' while still encoded, and only then are the keys and the chosen value
 * decoded, so an encoded %26 or %3D stays inside its piece. The pieces are views into the caller's
 * text and must not outlive it, while decoded results are strings of their own.
 */
#include "common/http_text.h"

#include <algorithm>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 502: return "Bad Gateway";
    default: return "Error";
  }
}

}  // namespace

std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the '/' character. The result is not scanned again, so
      // "%2541" becomes "%41" and not "A".
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<QueryPiece> split_query(std::string_view query) {
  std::vector<QueryPiece> out;
  size_t start = 0;
  // The test is <= so that a trailing '&' still yields its last empty piece; an empty query
  // therefore gives one empty piece, not none.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      out.push_back({piece, {}, false});
    else
      out.push_back({piece.substr(0, eq), piece.substr(eq + 1), true});
    start = amp + 1;
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key, bool plus_is_space) {
  for (const QueryPiece& p : split_query(query))
    if (url_decode(p.key, plus_is_space) == key) return p.has_value ? url_decode(p.value, plus_is_space) : std::string();
  return std::nullopt;
}

const char* http_reason(int status, std::initializer_list<int> named) {
  // A status the caller did not name gives "Error" even when the table below knows its phrase.
  if (std::find(named.begin(), named.end(), status) == named.end()) return "Error";
  return standard_reason(status);
}

std::string http_response_head(int status, const char* reason, std::string_view type, size_t content_length,
                               HeaderOrder order) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: ";
  out += type;
  out += "\r\nContent-Length: " + std::to_string(content_length) + "\r\n";
  if (order == HeaderOrder::connection_first) {
    out +=
        "Connection: close\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "X-Frame-Options: DENY\r\n";
  } else {
    out +=
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Connection: close\r\n";
  }
  // Ends after the last header's line break, so a caller can append more headers before the empty
  // line.
  return out;
}
