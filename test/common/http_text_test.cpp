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

// Keys match whole, never as a piece of a longer key or value; values decode with the caller's
// '+' rule (the agent keeps '+', the tester's forms read it as a space).
TEST(QueryParam, ExactKeysAndEachCallersPlusRule) {
  struct Case {
    const char* query;
    const char* key;
    bool plus_is_space;
    const char* value;  // nullptr: absent
  } cases[] = {
      {"preset=rapid&tests=a,b", "preset", false, "rapid"},
      {"preset=rapid&tests=a%2Cb", "tests", false, "a,b"},
      {"tests=", "tests", false, ""},
      {"x=1", "preset", false, nullptr},
      {"preset=a+b", "preset", false, "a+b"},
      {"preset=a+b", "preset", true, "a b"},
      {"preset=%4", "preset", false, "%4"},
      {"preset=%zz1", "preset", false, "%zz1"},
      {"preset=%20x", "preset", false, " x"},
      // Look-alikes: a longer key that ends in the one asked for, or holds it in its value.
      {"xid=5", "id", false, nullptr},
      {"xid=5&id=7", "id", false, "7"},
      {"restart=1", "start", false, nullptr},
      {"restart=1&start=0", "start", false, "0"},
      {"blast=2", "last", false, nullptr},
      {"name=dev=cpu", "dev", false, nullptr},
      {"dev=cpux", "dev", false, "cpux"},
      {"a=id=3", "id", false, nullptr},
      // The first piece wins; a bare key has an empty value; keys are compared decoded.
      {"id=1&id=2", "id", false, "1"},
      {"start", "start", false, ""},
      {"st%61rt=1", "start", false, "1"},
      {"", "id", false, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = query_param(c.query, c.key, c.plus_is_space);
    if (c.value == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.query << " " << c.key << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.query << " " << c.key;
      EXPECT_EQ(*got, c.value) << c.query << " " << c.key;
    }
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
