/*
 * Checks how the agent's web server decides which requests to answer, first through the pure
 * functions for host names, parsing, refusals and senders, then over real sockets. In the socket
 * tests a request goes through serve_request, which either sends a refusal or calls the router,
 * whose echo of method, path and query shows what was parsed. CheckServer runs that loop on its
 * own thread; a peer list handed to it by pointer must outlive it. IPv4 addresses are compared in
 * host byte order throughout.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "agent/net/post_senders.h"
#include "agent/web/http_server.h"
#include "test/support/local_server.h"

using namespace agent_http;

namespace {

// Converts dotted text to a number in host byte order, so the first octet is in the top 8 bits: a
// loopback address shifted right by 24 gives 127. Code that fills a sockaddr has to apply htonl
// again.
uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

// A listener on `bind_addr` that serves each connection with serve_request and a router that
// answers 200 with the method and target it was handed.
class CheckServer {
 public:
  // The listener is open and port_ is set before the thread starts, so a client can connect as
  // soon as the constructor returns. Connections are served one after another, so a silent client
  // holds up the next until its time-out.
  CheckServer(ServeOptions opt, const char* bind_addr = "127.0.0.1") : opt_(std::move(opt)) {
    fd_ = open_test_listener(ip(bind_addr), 16, port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is the only way out of the loop; the destructor brings it about.
        if (c < 0) return;
        serve_request(c, opt_, [](const HttpReq& r) {
          return HttpResp{200, "text/plain", r.method + " " + r.path + " " + r.query};
        });
        ::close(c);
      }
    });
  }
  // The order matters. shutdown wakes the blocked accept, without which join would wait forever.
  // The descriptor is closed only after the thread has ended, so its number cannot be reused while
  // accept may still be called on it.
  ~CheckServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // The thread reads this through the object, which is why the destructor joins before any member
  // is destroyed.
  ServeOptions opt_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Every line in `headers` must carry its own \r\n; the one added here is the blank line that ends
// the header block. With no headers the request line is followed directly by the blank line.
std::string request(const std::string& method, const std::string& target, const std::string& headers) {
  return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

}  // namespace

// The last argument is the machine's own name. Ports and letter case are ignored, and an absent
// Host passes. A name that merely begins with an accepted one is refused: localhost, the own name
// or an IP address followed by a foreign domain is still a foreign name.
TEST(HostCheck, Table) {
  std::vector<std::string> allow = {"Monitor.Example"};
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"", true},
      {"[::1]:7878", true},
      {"localhost:7878", true},
      {"LOCALHOST", true},
      {"127.0.0.1:7878", true},
      {"192.168.1.9", true},
      {"app.localhost:7878", true},
      {"mypc", true},
      {"MyPC.local:7878", true},
      {"mypc.lan", true},
      {"monitor.example:7878", true},
      {"evil.com", false},
      {"evil.com:7878", false},
      {"localhost.evil.com", false},
      {"mypc.evil", false},
      {"127.0.0.1.nip.io", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, allow, "mypc"), c.ok) << c.host;
}

// The target is split at the question mark, header values are trimmed, and header names match in
// any letter case. An absent header reads as an empty string, so it cannot be told from an empty
// one.
TEST(RequestParse, MethodTargetPathQueryAndHeaders) {
  HttpReq r;
  ASSERT_TRUE(parse_request("GET /api/history?last=5&x HTTP/1.1\r\nHost: a\r\nX-Kovra:  v \r\n\r\nbody", r));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/history?last=5&x");
  EXPECT_EQ(r.path, "/api/history");
  EXPECT_EQ(r.query, "last=5&x");
  EXPECT_EQ(r.header("x-kovra"), "v");
  EXPECT_EQ(r.header("HOST"), "a");
  EXPECT_EQ(r.header("origin"), "");
  // A request line without the HTTP version is rejected.
  EXPECT_FALSE(parse_request("GET /\r\n\r\n", r));
  // A header after the blank line belongs to the body.
  ASSERT_TRUE(parse_request("POST / HTTP/1.1\r\nHost: a\r\n\r\nX-Kovra: 1\r\n", r));
  // The same object held X-Kovra from the first parse, so this also shows that a new parse leaves
  // no old headers behind.
  EXPECT_EQ(r.header("x-kovra"), "");
}

// The cases fix the order of the checks: host, then OPTIONS, then other methods, then for POST the
// X-Kovra header, the Origin and the sender. An OPTIONS with a foreign host gets the host refusal,
// which shows that the host is tested first.
TEST(RequestChecks, RefusalsInOrder) {
  auto yes = [] { return true; };
  auto no = [] { return false; };
  // Status 0 with an empty body means that the request may go on. Origin must agree with Host
  // including the port, under either http or https, and may be absent. The last case is a GET with
  // a foreign Origin and a refused sender that still passes: those two checks apply to POST.
  struct Case {
    const char* raw;
    bool sender_ok;
    int status;
    const char* body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: evil.com\r\n\r\n", true, 403, "forbidden host"},
      {"OPTIONS / HTTP/1.1\r\nHost: evil.com\r\n\r\n", true, 403, "forbidden host"},
      {"OPTIONS /api/limits HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 403, "cross-origin requests are not allowed"},
      {"PUT / HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 404, "not found"},
      {"DELETE / HTTP/1.1\r\n\r\n", true, 404, "not found"},
      {"POST /api/limits HTTP/1.1\r\nHost: localhost:7878\r\n\r\n", true, 403, "missing X-Kovra header"},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nX-Kovra:\r\n\r\n", true, 403, "missing X-Kovra header"},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nx-kovra: 1\r\nOrigin: http://127.0.0.1:7878\r\n\r\n", true, 403,
       "cross-origin request blocked"},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nx-kovra: 1\r\nOrigin: http://localhost\r\n\r\n", true, 403,
       "cross-origin request blocked"},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nX-KOVRA: 1\r\nOrigin: http://localhost:7878\r\n\r\n", true, 0, ""},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nX-Kovra: 1\r\nOrigin: https://localhost:7878\r\n\r\n", true, 0, ""},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nX-Kovra: 1\r\n\r\n", true, 0, ""},
      {"POST / HTTP/1.1\r\nHost: localhost:7878\r\nX-Kovra: 1\r\n\r\n", false, 403, "sender not allowed"},
      {"GET / HTTP/1.1\r\nHost: localhost:7878\r\nOrigin: http://evil.com\r\n\r\n", false, 0, ""},
  };
  for (const auto& c : cases) {
    HttpReq r;
    ASSERT_TRUE(parse_request(c.raw, r)) << c.raw;
    Refusal got = check_request(r, {}, "mypc", c.sender_ok ? std::function<bool()>(yes) : std::function<bool()>(no));
    EXPECT_EQ(got.status, c.status) << c.raw;
    EXPECT_EQ(got.body, c.body) << c.raw;
  }
}

// The whole 127 block is accepted without being listed; any other address needs an exact match, so
// a neighbour differing in the last octet is refused.
TEST(PostSenders, Decision) {
  std::vector<uint32_t> peers = {ip("192.168.1.20"), ip("10.0.0.7")};
  struct Case {
    const char* addr;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},   {"127.1.2.3", true},     {"192.168.1.20", true}, {"10.0.0.7", true},
      {"192.168.1.21", false}, {"10.0.0.8", false},  {"0.0.0.0", false},     {"128.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(post_sender_allowed(ip(c.addr), peers), c.ok) << c.addr;
  // With no peers, an address accepted above is refused.
  EXPECT_FALSE(post_sender_allowed(ip("192.168.1.20"), {}));
}

TEST(PostSenders, UrlHostAndResolution) {
  EXPECT_EQ(url_host("http://pc-2:7878"), "pc-2");
  EXPECT_EQ(url_host("http://10.0.0.5/x"), "10.0.0.5");
  EXPECT_EQ(url_host("https://h?x"), "h");
  // The last name cannot resolve, since .invalid is reserved for that. It must not keep the other
  // two from being found.
  PeerAddresses book({"http://10.9.8.7:7878", "http://localhost:1", "http://no-such-host.invalid"});
  auto addrs = book.addresses();
  // Searched instead of compared by position, as a name may resolve to several addresses and the
  // order is not part of the test.
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), ip("10.9.8.7")), addrs.end());
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), ip("127.0.0.1")), addrs.end());
  EXPECT_TRUE(book.allows(ip("10.9.8.7")));
  EXPECT_FALSE(book.allows(ip("10.9.8.8")));
}

// Repeats the main refusals from end to end, adding the response headers. The peer pointer is null
// here, and the accepted POST still gets through because it comes from loopback.
TEST(ServeRequest, ChecksOverRealSockets) {
  CheckServer srv(ServeOptions{{"Monitor.Example"}, nullptr, 2000, -1, 5000, nullptr, {}});
  struct Case {
    std::string raw;
    int status;
    std::string body;
  } cases[] = {
      {request("GET", "/a?b=1", "Host: localhost:7878\r\n"), 200, "GET /a b=1"},
      {request("GET", "/", "Host: monitor.example:7878\r\n"), 200, "GET / "},
      {request("GET", "/", "Host: evil.com\r\n"), 403, "forbidden host"},
      {request("OPTIONS", "/", "Host: localhost\r\n"), 403, "cross-origin requests are not allowed"},
      {request("PUT", "/", ""), 404, "not found"},
      {request("POST", "/x", "Host: localhost\r\n"), 403, "missing X-Kovra header"},
      {request("POST", "/x", "Host: localhost\r\nX-Kovra: 1\r\nOrigin: http://127.0.0.1\r\n"), 403,
       "cross-origin request blocked"},
      {request("POST", "/x", "Host: localhost\r\nX-Kovra: 1\r\nOrigin: http://localhost\r\n"), 200, "POST /x "},
  };
  for (const auto& c : cases) {
    std::string resp = raw_exchange(srv.port(), c.raw);
    EXPECT_EQ(status_of(resp), c.status) << c.raw;
    EXPECT_EQ(body_of(resp), c.body) << c.raw;
    // The length has to match the body of refusals as well as of routed answers. The leading \r\n
    // makes the match start at the beginning of a header line.
    EXPECT_NE(resp.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(resp.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(resp.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
    EXPECT_NE(resp.find("\r\nConnection: close\r\n"), std::string::npos);
  }
  // Nothing usable: no answer at all.
  EXPECT_EQ(raw_exchange(srv.port(), "GARBAGE\r\n\r\n"), "");
}

TEST(ServeRequest, SilentClientGetsNoAnswer) {
  // The third value is 100 here against 2000 in the other servers, so the wait for the silent
  // client stays short.
  CheckServer srv(ServeOptions{{}, nullptr, 100, -1, 5000, nullptr, {}});
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(srv.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char buf[64];
  // No byte is ever sent. recv blocks until the server closes, and 0 means an orderly end without
  // data; an error page would give a positive count.
  EXPECT_EQ(::recv(s, buf, sizeof buf, 0), 0);  // closed by the server after its read time-out
  ::close(s);
}

// The exact comparison covers header order too. 500 gets the reason "Error", and 204 still carries
// Content-Length: 0.
TEST(SendResponse, StatusLineReasonsAndEmpty204) {
  struct Case {
    int status;
    const char* line;
  } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},        {204, "HTTP/1.1 204 No Content\r\n"},
               {403, "HTTP/1.1 403 Forbidden\r\n"}, {404, "HTTP/1.1 404 Not Found\r\n"},
               {502, "HTTP/1.1 502 Bad Gateway\r\n"}, {500, "HTTP/1.1 500 Error\r\n"}};
  for (const auto& c : cases) {
    // A socket pair stands in for the connection, so one thread can do both ends: the short
    // response fits in the socket buffer. The writing end must be closed before reading, or the
    // recv loop would never see the end.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    send_response(sv[0], c.status, "text/plain", "");
    ::close(sv[0]);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(sv[1], buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(sv[1]);
    EXPECT_EQ(got, std::string(c.line) +
                       "Content-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
                       "Connection: close\r\n\r\n");
  }
}

// A POST that arrives over a non-loopback address of this machine: refused unless a configured
// peer resolves to that address.
TEST(ServeRequest, NonLoopbackPostNeedsAPeerAddress) {
  std::string own;
  ifaddrs* ifs = nullptr;
  // If the call fails, own stays empty and the test is skipped further down.
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      // An interface may have no address at all, so the pointer is tested before the family is
      // read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      // Loopback senders are accepted without a peer entry, so such an address would prove nothing
      // here.
      if ((a >> 24) == 127) continue;
      char txt[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, txt, sizeof txt);
      // Copied out because txt ends with this pass of the loop.
      own = txt;
      break;
    }
    freeifaddrs(ifs);
  }
  if (own.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address to connect from";

  // Connecting to one of the machine's own addresses makes the kernel use that address as the
  // source too, so the server sees the sender as `own`. A failed connect returns an empty string,
  // which then fails the status check.
  auto post_to = [&](int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(ip(own.c_str()));
    std::string out;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string req = request("POST", "/api/limits", "Host: " + own + "\r\nX-Kovra: 1\r\n");
      ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
    return out;
  };
  {
    // Declared before the server in both blocks: locals are destroyed in reverse order, so the
    // server thread has ended before the list it points to goes away. Host and X-Kovra are
    // acceptable in this request, which leaves the sender as the only ground for refusal.
    PeerAddresses none({"http://10.255.255.1:7878"});
    CheckServer srv(ServeOptions{{}, &none, 2000, -1, 5000, nullptr, {}}, own.c_str());
    std::string resp = post_to(srv.port());
    EXPECT_EQ(status_of(resp), 403);
    EXPECT_EQ(body_of(resp), "sender not allowed");
  }
  {
    // Only the address of the peer URL is compared. The client's own port is picked by the kernel
    // and need not be the one in the URL.
    PeerAddresses peer({"http://" + own + ":7878"});
    CheckServer srv(ServeOptions{{}, &peer, 2000, -1, 5000, nullptr, {}}, own.c_str());
    std::string resp = post_to(srv.port());
    EXPECT_EQ(status_of(resp), 200);
    EXPECT_EQ(body_of(resp), "POST /api/limits ");
  }
}
