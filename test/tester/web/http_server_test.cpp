// The server over real loopback sockets, driven by raw request bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "test/support/raw_http.h"
#include "tester/web/http_server.h"

using namespace tester_http;

namespace {

// "/block" requests wait in the handler until released (at most 60 s), to keep slots busy.
std::atomic<bool> g_release{false};
std::atomic<int> g_blocked{0};

// Answers with what it understood of the request, one field per line.
HttpResp echo(const HttpReq& q) {
  if (q.path == "/block") {
    ++g_blocked;
    for (int i = 0; i < 6000 && !g_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --g_blocked;
  }
  HttpResp r;
  r.type = "text/plain";
  auto host = q.headers.find("host");
  r.body = "method=" + q.method + "\npath=" + q.path + "\nquery=" + q.query + "\nbody=" + q.body +
           "\nhost=" + (host == q.headers.end() ? "<none>" : host->second) + "\na=" + q.param("a") +
           "\nheaders=" + std::to_string(q.headers.size()) + "\n";
  if (q.path == "/page") r.body = "<p>same for every method</p>";
  if (q.path == "/extra") r.headers = {{"Zeta", "z"}, {"Alpha", "a"}};
  if (q.path == "/status") r.status = std::atoi(q.query.c_str());
  if (q.path == "/big") r.body.assign(64u << 20, 'x');  // far more than the socket buffers hold
  return r;
}

class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(http_listen("127.0.0.1", 0, err)) << err;
    port = http_port();
    ASSERT_GT(port, 0);
    server = std::thread([this] {
      http_serve(
          [this](const HttpReq& q) {
            calls.fetch_add(1);
            return echo(q);
          },
          [this] { return stop.load(); }, timeout_s);
    });
  }
  void TearDown() override {
    stop.store(true);
    server.join();
    EXPECT_TRUE(http_wait_idle(15000));
  }

  std::string get(const std::string& raw) { return http_test_exchange(port, {raw}); }

  int timeout_s = 10;
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread server;
};

TEST_F(HttpServerTest, RequestLineAndHeadersReachTheHandler) {
  HttpTestResp r = http_test_parse(
      get("GET /api/state?since=12&a=x%20y+z HTTP/1.1\r\nHost:   localhost:7880\r\nX-Tab:\tv\r\n"
          "no colon line\r\nhOsT: 127.0.0.1:7880\r\n\r\n"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "method=GET\npath=/api/state\nquery=since=12&a=x%20y+z\nbody=\nhost=127.0.0.1:7880\na=x y z\n"
            "headers=2\n");
  r = http_test_parse(get("GET /x HTTP/1.1\r\nHost:   localhost:7880\r\n\r\n"));
  EXPECT_NE(r.body.find("host=localhost:7880\n"), std::string::npos);
}

TEST_F(HttpServerTest, FixedHeadersThenExtrasInNameOrder) {
  HttpTestResp r = http_test_parse(get("GET /extra HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> want = {"Content-Type: text/plain",
                                   "Content-Length: " + std::to_string(r.body.size()),
                                   "Connection: close",
                                   "Cache-Control: no-store",
                                   "X-Content-Type-Options: nosniff",
                                   "Referrer-Policy: no-referrer",
                                   "X-Frame-Options: DENY",
                                   "Alpha: a",
                                   "Zeta: z"};
  EXPECT_EQ(r.header_lines, want);
}

TEST_F(HttpServerTest, StatusLineReasons) {
  const std::pair<int, const char*> cases[] = {{200, "OK"},          {204, "No Content"}, {403, "Forbidden"},
                                               {404, "Not Found"},   {405, "Method Not Allowed"},
                                               {409, "Conflict"},    {500, "Error"}};
  for (const auto& [status, reason] : cases) {
    std::string raw = get("GET /status?" + std::to_string(status) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 " + std::to_string(status) + " " + reason);
  }
}

TEST_F(HttpServerTest, MalformedRequestsGet400WithoutTheHandler) {
  struct Case {
    const char* what;
    std::string raw;
  };
  const Case cases[] = {
      {"one space in the request line", "GET /x\r\nHost: a\r\n\r\n"},
      {"no space at all", "GET\r\n\r\n"},
      {"head over 64 KiB", "GET /x HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n"},
      {"head over 64 KiB with no end", "GET /x HTTP/1.1\r\nX-Big: " + std::string(70000, 'a')},
      {"Content-Length above 1 MiB", "POST /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nabc"},
      {"Content-Length far above 1 MiB", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
      {"Content-Length not a number", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HttpTestResp r = http_test_parse(get(c.raw));
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, "") << c.what;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8") << c.what;
  }
  EXPECT_EQ(calls.load(), 0);
  // Exactly at the limits still passes.
  std::string head = "GET /x HTTP/1.1\r\nX-Big: ";
  head += std::string(65535 - head.size(), 'a');
  EXPECT_EQ(http_test_parse(get(head + "\r\n\r\n")).status, 200);
  std::string body(1048576, 'b');
  HttpTestResp r = http_test_parse(get("POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + body));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("body=" + body + "\n"), std::string::npos);
}

TEST_F(HttpServerTest, BodyArrivingInPieces) {
  // The head's empty line itself is split, and the body comes in three sends.
  std::string raw = http_test_exchange(
      port, {"POST /p?a=1 HTTP/1.1\r\nContent-Length: 15\r", "\n\r\nhello", " big", " world"}, 50);
  HttpTestResp r = http_test_parse(raw);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("body=hello big world\n"), std::string::npos);
  EXPECT_NE(r.body.find("a=1\n"), std::string::npos);
  // A body beyond the announced length is cut at it.
  r = http_test_parse(get("POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef"));
  EXPECT_NE(r.body.find("body=abc\n"), std::string::npos);
  // Without Content-Length the body is what came with the head.
  r = http_test_parse(get("POST /p HTTP/1.1\r\n\r\nxyz"));
  EXPECT_NE(r.body.find("body=xyz\n"), std::string::npos);
}

TEST_F(HttpServerTest, PeerStoppingEarly) {
  // Closing before the end of the body: the handler gets what arrived.
  HttpTestResp r = http_test_parse(
      http_test_exchange(port, {"POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, 0, true));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("body=abc\n"), std::string::npos);
  // Closing before the end of the head: no answer at all.
  EXPECT_EQ(http_test_exchange(port, {"GET /x HTTP/1.1\r\nHost: a\r\n"}, 0, true), "");
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpServerTest, SilentClientsAreDroppedAfterTheReceiveTimeOut) {
  // Both wait out the real 10 s time-out side by side.
  std::string silent = "x", half = "x";
  std::thread a([&] { silent = http_test_exchange(port, {}); });
  std::thread b([&] { half = http_test_exchange(port, {"GET /x HTTP/1.1\r\nHost: a"}); });
  a.join();
  b.join();
  EXPECT_EQ(silent, "");
  EXPECT_EQ(half, "");
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(HttpServerTest, HeadGivesTheHeadersOfGetWithoutTheBody) {
  std::string g = get("GET /page HTTP/1.1\r\n\r\n");
  std::string h = get("HEAD /page HTTP/1.1\r\n\r\n");
  HttpTestResp gr = http_test_parse(g), hr = http_test_parse(h);
  ASSERT_EQ(gr.status, 200);
  EXPECT_EQ(hr.header_lines, gr.header_lines);
  EXPECT_EQ(hr.body, "");
  EXPECT_GT(gr.body.size(), 0u);
  EXPECT_EQ(h, g.substr(0, g.size() - gr.body.size()));
}

// Every slot busy in the handler: the 66th connection is closed at once, unanswered.
TEST_F(HttpServerTest, SixtySixthConnectionIsClosedWhenEverySlotIsBusy) {
  g_release = false;
  std::vector<int> held;
  std::string req = "GET /block HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 65; ++i) {
    int fd = connect_loopback(port, 30);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    held.push_back(fd);
  }
  for (int i = 0; i < 1000 && g_blocked.load() < 65; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_blocked.load(), 65);
  int extra = connect_loopback(port, 30);
  ASSERT_GE(extra, 0);
  EXPECT_EQ(read_until_closed(extra), "");
  ::close(extra);
  g_release = true;
  HttpTestResp r = http_test_parse(read_until_closed(held.back()));
  EXPECT_EQ(r.status, 200);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(calls.load(), 65);
}

// Every slot held by a client that has not finished its head: the one that has waited longest
// gives its slot up to the newcomer, which is served.
TEST_F(HttpServerTest, SilentSlotHolderGivesWayToANewClient) {
  std::vector<int> held;
  for (int i = 0; i < 65; ++i) {
    int fd = connect_loopback(port, 30);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  for (int i = 0; i < 500 && http_connections() < 65; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(http_connections(), 65);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // all of them are slow by now
  HttpTestResp r = http_test_parse(get("GET /extra HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("path=/extra\n"), std::string::npos);
  EXPECT_EQ(read_until_closed(held.front()), "");  // the oldest was let go
  for (int fd : held) ::close(fd);
  EXPECT_EQ(calls.load(), 1);
}

// Clients that send one byte of their head every second used to hold their slots for hours
// (each byte restarted the read time-out): with every slot held, nobody was answered.
TEST_F(HttpServerTest, DripClientsLeaveRoomForANormalClient) {
  std::vector<int> drips;
  for (int i = 0; i < 70; ++i) drips.push_back(connect_loopback(port, 30));
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    for (int s = 0; s < 30 && !done; ++s) {
      for (int fd : drips)
        if (fd >= 0) (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
      for (int w = 0; w < 10 && !done; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every slot is taken by now
  HttpTestResp r = http_test_parse(get("GET /normal HTTP/1.1\r\n\r\n"));
  done = true;
  dripper.join();
  for (int fd : drips)
    if (fd >= 0) ::close(fd);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("path=/normal\n"), std::string::npos);
}

TEST_F(HttpServerTest, AHeadTricklingInIsCutAtItsDeadline) {
  int fd = connect_loopback(port, 30);
  ASSERT_GE(fd, 0);
  std::string head = "GET /slow HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
  bool closed = false;
  auto t0 = std::chrono::steady_clock::now();
  // A byte every 500 ms, well inside the 10 s read time-out, for at most 100 s.
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) closed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char c;
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(90));
  ::close(fd);
  EXPECT_EQ(calls.load(), 0);
}

class HttpServerShortTimeOut : public HttpServerTest {
 protected:
  void SetUp() override {
    timeout_s = 1;
    HttpServerTest::SetUp();
  }
};

TEST_F(HttpServerShortTimeOut, ClientThatStopsReadingLosesItsConnection) {
  int fd = connect_loopback(port, 30);
  ASSERT_GE(fd, 0);
  std::string req = "GET /big HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  for (int i = 0; i < 3000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(calls.load(), 1);
  // Nothing is read: the send stalls, and the connection thread must give up rather than wait for ever.
  EXPECT_TRUE(http_wait_idle(60000));
  ::close(fd);
}

TEST(HttpListen, BadAddressAndBusyPort) {
  std::string err;
  EXPECT_FALSE(http_listen("localhost", 0, err));
  EXPECT_EQ(err, "bad bind address localhost");
  // Another socket already listening on a port makes that port busy for us.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int port = ntohs(a.sin_port);
  EXPECT_FALSE(http_listen("127.0.0.1", port, err));
  EXPECT_EQ(err, "port " + std::to_string(port) + " is busy");
  ::close(fd);
}

}  // namespace
