// Request parsing without sockets: query parameters and the byte-by-byte reader.
#include <gtest/gtest.h>

#include "tester/web/http_parse.h"

using namespace tester_http;

namespace {

// Pairs are split at & and at the first =, so "a=1=2" gives "1=2". Names are decoded too, so %61
// matches a. A broken escape such as %zz or %4 stays as it is, and the first of two equal names
// wins.
TEST(HttpParam, Decoding) {
  struct Case {
    const char* query;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"b=1&a=x%20y+z", "a", "x y z"},
      {"b=1&a=x%20y+z", "b", "1"},
      {"b=1&a=x%20y+z", "c", ""},
      {"a", "a", ""},
      {"a=%zz", "a", "%zz"},
      {"a=%4", "a", "%4"},
      {"a=100%", "a", "100%"},
      {"a=%41%62", "a", "Ab"},
      {"a=1=2", "a", "1=2"},
      {"a=first&a=second", "a", "first"},
      {"x+y=1", "x y", "1"},
      {"%61=enc", "a", "enc"},
      {"&&a=v&", "a", "v"},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    HttpReq q;
    q.query = c.query;
    EXPECT_EQ(q.param(c.name), c.want) << c.query << " / " << c.name;
  }
  HttpReq q;
  q.query = "a=%00z";
  // The length is given because a string made from the literal alone would end at the zero byte
  // and be empty.
  EXPECT_EQ(q.param("a"), std::string("\0z", 2));
  // An empty name matches an empty key.
  q.query = "=v&b=2";
  EXPECT_EQ(q.param(""), "v");
}

TEST(HttpParse, HeadFields) {
  HttpReq q;
  ASSERT_TRUE(http_parse_head("GET /api/state?since=12 HTTP/1.1\r\nHost:   localhost:7880\r\nHOST: b", q));
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.path, "/api/state");
  EXPECT_EQ(q.query, "since=12");
  // Names are stored in lower case, so Host and HOST share one entry and the later value stays.
  EXPECT_EQ(q.headers.size(), 1u);
  EXPECT_EQ(q.headers["host"], "b");
  // The target is everything between the first and the last space.
  ASSERT_TRUE(http_parse_head("GET /a b?c?d HTTP/1.1", q));
  EXPECT_EQ(q.path, "/a b");
  EXPECT_EQ(q.query, "c?d");
  EXPECT_FALSE(http_parse_head("GET /x", q));
  EXPECT_FALSE(http_parse_head("", q));
}

// Feeding the same request whole or one byte at a time gives the same result.
TEST(HttpParse, ReaderIsIndependentOfHowBytesArrive) {
  const std::string raw = "POST /s?x=1 HTTP/1.1\r\nContent-Length: 7\r\nA: b\r\n\r\npreset=";
  HttpRequestReader whole;
  // The announced 7 bytes are exactly "preset=", so the text after them must not reach the body.
  EXPECT_EQ(whole.feed(raw + "ignored"), HttpRequestReader::done);
  HttpRequestReader bytes;
  HttpRequestReader::State st = HttpRequestReader::need_more;
  for (char c : raw) st = bytes.feed(std::string_view(&c, 1));
  EXPECT_EQ(st, HttpRequestReader::done);
  EXPECT_EQ(whole.req.body, "preset=");
  EXPECT_EQ(bytes.req.body, "preset=");
  EXPECT_EQ(bytes.req.headers, whole.req.headers);

  HttpRequestReader partial;
  EXPECT_EQ(partial.feed("GET / HTTP/1.1\r\n"), HttpRequestReader::need_more);
  EXPECT_FALSE(partial.head_complete());
  HttpRequestReader big;
  // A head of the greatest size may be followed by three of the four bytes of \r\n\r\n, so this
  // much can still turn out valid; one byte more cannot.
  EXPECT_EQ(big.feed(std::string(kHttpMaxHead + 3, 'a')), HttpRequestReader::need_more);
  EXPECT_EQ(big.feed("a"), HttpRequestReader::bad);
  // The limit counts the head without its empty line, however the bytes were split.
  const std::string at_limit = "GET / HTTP/1.1\r\nX: " + std::string(kHttpMaxHead - 19, 'a');
  // The 19 bytes taken off are the request line with its line end, 16, and "X: ", 3.
  ASSERT_EQ(at_limit.size(), kHttpMaxHead);
  // The cuts fall inside the head, at its end and inside the closing \r\n\r\n. One X in front
  // makes the head a byte too long, and the result must then be bad at each cut.
  for (size_t split : {size_t(1), kHttpMaxHead - 1, kHttpMaxHead, kHttpMaxHead + 1, kHttpMaxHead + 3}) {
    const std::string all = at_limit + "\r\n\r\n";
    std::string longer = "X";
    longer += all;
    HttpRequestReader r1, r2;
    r1.feed(all.substr(0, split));
    EXPECT_EQ(r1.feed(all.substr(split)), HttpRequestReader::done) << split;
    r2.feed(longer.substr(0, split));
    EXPECT_EQ(r2.feed(longer.substr(split)), HttpRequestReader::bad) << split;
  }
}

TEST(HttpParse, ResponseText) {
  HttpResp r;
  r.status = 404;
  r.body = "{\"error\":\"not found\"}";
  // Given as B then A, but expected in name order after the fixed headers. For HEAD the length
  // stays 21, the size of the body that is left out.
  r.headers = {{"B", "2"}, {"A", "1"}};
  const std::string head =
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 21\r\n"
      "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\nA: 1\r\nB: 2\r\n\r\n";
  EXPECT_EQ(http_response_text(r, false), head + r.body);
  EXPECT_EQ(http_response_text(r, true), head);
}

}  // namespace
