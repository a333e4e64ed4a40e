// URL decoding with each caller's '+' rule, reason phrases and the fixed response head.
#include <gtest/gtest.h>

#include "common/http_text.h"

TEST(UrlDecode, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"8%35", "85"},     {"a+b", "a b"},   {"%", "%"},     {"%4", "%4"},
               {"%41%42", "AB"},  {"%zz1", "%zz1"}, {"%c8%9b", "\xc8\x9b"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(url_decode(c.in, true), c.out) << c.in;
}

TEST(UrlDecode, PlusStaysWhenTheCallerSaysSo) {
  EXPECT_EQ(url_decode("a+b%2Bc%20d", false), "a+b+c d");
  EXPECT_EQ(url_decode("a+b%2Bc%20d", true), "a b+c d");
}

TEST(SplitQuery, PiecesInOrderWithEmptyOnes) {
  struct Case {
    const char* query;
    const char* pieces;  // key=value or key (no '='), joined by '|'
  } cases[] = {{"", ""},           {"a=1&b", "a=1|b"},   {"a=1&", "a=1|"},  {"&&", "||"},
               {"k==v", "k==v"},   {"=x&y=", "=x|y="},   {"a%3D=b+c", "a%3D=b+c"}};
  for (const Case& c : cases) {
    std::vector<QueryPiece> got = split_query(c.query);
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i) joined += '|';
      joined += std::string(got[i].key) + (got[i].has_value ? "=" + std::string(got[i].value) : "");
    }
    EXPECT_EQ(joined, c.pieces) << c.query;
  }
}

TEST(HttpText, ResponseHeadInEitherOrder) {
  EXPECT_EQ(http_response_head(502, "Bad Gateway", "text/plain", 12, HeaderOrder::connection_first),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
            "X-Frame-Options: DENY\r\n");
  EXPECT_EQ(http_response_head(200, "OK", "text/html", 0, HeaderOrder::connection_last),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
            "Connection: close\r\n");
}

// A status the server does not name goes out as "Error", even when it has a standard phrase.
TEST(HttpText, ReasonsOnlyForTheNamedStatuses) {
  struct Case {
    int status;
    const char* tester;
    const char* agent;
  } cases[] = {{200, "OK", "OK"},
               {204, "No Content", "No Content"},
               {400, "Bad Request", "Error"},
               {403, "Forbidden", "Forbidden"},
               {404, "Not Found", "Not Found"},
               {405, "Method Not Allowed", "Error"},
               {409, "Conflict", "Error"},
               {431, "Error", "Error"},
               {502, "Error", "Bad Gateway"},
               {503, "Error", "Error"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(http_reason(c.status, {200, 204, 400, 403, 404, 405, 409}), c.tester) << c.status;
    EXPECT_STREQ(http_reason(c.status, {200, 204, 403, 404, 502}), c.agent) << c.status;
  }
}
