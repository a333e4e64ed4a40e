// libFuzzer target for the request reader: any bytes, split into any pieces, must give the
// same outcome as the same bytes in one piece, and a request that passes must respect the
// limits. Built and run by `make fuzz`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tester/web/http_parse.h"

using namespace tester_http;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

HttpRequestReader::State feed_all(HttpRequestReader& r, std::string_view data, size_t piece) {
  HttpRequestReader::State st = HttpRequestReader::need_more;
  for (size_t off = 0; off < data.size() && st == HttpRequestReader::need_more; off += piece)
    st = r.feed(data.substr(off, piece));
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses how the rest is cut into reads.
  size_t piece = 1 + bytes[0] % 64;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  HttpRequestReader whole, pieces;
  HttpRequestReader::State a = whole.feed(data);
  HttpRequestReader::State b = feed_all(pieces, data, piece);
  check(a == b);
  check(whole.head_complete() == pieces.head_complete());
  if (a != HttpRequestReader::done && !whole.head_complete()) return 0;

  const HttpReq& q = whole.req;
  check(q.method == pieces.req.method && q.path == pieces.req.path && q.query == pieces.req.query);
  check(q.headers == pieces.req.headers);
  // Without Content-Length the body is whatever came with the head, so only an announced
  // body is independent of how the bytes were cut.
  if (q.headers.count("content-length")) check(q.body == pieces.req.body);
  check(q.method.find(' ') == std::string::npos);
  check(q.path.find('?') == std::string::npos);
  check(q.body.size() <= kHttpMaxBody);
  for (const auto& [name, value] : q.headers) {
    for (char c : name) check(!(c >= 'A' && c <= 'Z'));
    check(value.empty() || value[0] != ' ');
  }
  // Query decoding never grows the text.
  for (const auto& [name, value] : q.headers) check(q.param(name).size() <= q.query.size());
  check(q.param("a").size() <= q.query.size());

  HttpResp r;
  r.body = q.body;
  std::string text = http_response_text(r, q.method == "HEAD");
  check(text.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
  return 0;
}
