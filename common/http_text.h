// HTTP text both servers share: URL decoding, reason phrases and the fixed response head.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decodes %XX (and '+' as a space when `plus_is_space`); anything else, a stray '%' included,
// stays as it is.
std::string url_decode(std::string_view s, bool plus_is_space);

// The reason phrase of `status` when it is one of `named`, otherwise "Error": each server names
// its own statuses and sends every other one as "Error".
// One '&'-separated piece of a query or form body, not decoded: the key is the text before the
// first '=' (the whole piece when it has none).
struct QueryPiece {
  std::string_view key;
  std::string_view value;
  bool has_value = false;
};
// Every piece in order, empty ones included ("a=1&" gives two).
std::vector<QueryPiece> split_query(std::string_view query);
// The value of the first piece whose key is exactly `key` once decoded ("id" is not "xid",
// "start" is not "restart"), decoded with the caller's '+' rule; a piece without '=' gives "".
// nullopt when no piece has that key.
std::optional<std::string> query_param(std::string_view query, std::string_view key, bool plus_is_space);

const char* http_reason(int status, std::initializer_list<int> named);

// Both servers send the same fixed headers, each in the order its clients have always seen.
enum class HeaderOrder {
  connection_first,  // Connection, Cache-Control, X-Content-Type-Options, Referrer-Policy, X-Frame-Options
  connection_last,   // Cache-Control, X-Content-Type-Options, X-Frame-Options, Referrer-Policy, Connection
};

// The status line, Content-Type, Content-Length and the fixed headers every answer carries
// (no caching, no sniffing, no framing, no referrer, one request per connection). The caller
// adds any further headers and the empty line.
std::string http_response_head(int status, const char* reason, std::string_view type, size_t content_length,
                               HeaderOrder order);
