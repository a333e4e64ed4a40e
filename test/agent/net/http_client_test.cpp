/*
 * Checks the HTTP client over loopback: how a URL is split, the exact bytes of a request, which
 * replies count as success, and how a call ends when no answer comes. Where a peer has to reply, a
 * LocalServer with a canned handler plays it and keeps the requests it received, so a test can
 * compare what was sent as well as what came back in the output string. For peers that stay mute,
 * a bare listening socket is used, whose descriptor the test closes itself. The last test forks,
 * because it changes the system's resolver file and must do so in a mount namespace of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "agent/net/http_client.h"
#include "common/request_marker.h"
#include "test/support/local_server.h"

namespace {

// A listener that never accepts: connections complete in the kernel, no answer ever comes.
int silent_listener(int& port) {
  // Returns the listening descriptor, which the caller must close, or -1 with `port` left as it
  // was.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroing the address leaves the port at 0, so bind picks a free one and parallel runs do not
  // collide.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    ::close(s);
    return -1;
  }
  // The chosen port is known only after bind; getsockname reads it back into the same structure.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

TEST(SplitHttpUrl, Pieces) {
  struct Case {
    const char* url;
    bool ok;
    const char* host_port;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"http://pc:7878/api/alerts.txt", true, "pc:7878", "pc", "7878", "/api/alerts.txt"},
      {"http://pc", true, "pc", "pc", "80", "/"},
      {"http://10.0.0.2:81", true, "10.0.0.2:81", "10.0.0.2", "81", "/"},
      {"http://h/a?b=c", true, "h", "h", "80", "/a?b=c"},
      {"https://pc/x", false, "", "", "", ""},
      {"", false, "", "", "", ""},
      {"ftp://pc", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    // A new UrlParts for each row, so a field that the splitter failed to set cannot pass with the
    // previous row's value.
    UrlParts u;
    ASSERT_EQ(split_http_url(c.url, u), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(u.host_port, c.host_port) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

TEST(HttpRequest, GetSendsHttp10WithHostAndNoMarker) {
  LocalServer srv([](const std::string&) { return LocalServer::reply(200, "hello"); });
  std::string out;
  ASSERT_TRUE(http_request("GET", srv.base() + "/api/alerts.txt?x=1", out, 2000));
  EXPECT_EQ(out, "hello");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The whole request is compared, so an added, missing or reordered header fails the test. A GET
  // still sends Content-Length: 0, and the Host line carries the port.
  std::string expect = "GET /api/alerts.txt?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(reqs[0], expect);
}

TEST(HttpRequest, PostCarriesMarkerExtraHeadersAndForm) {
  LocalServer srv([](const std::string&) { return LocalServer::reply(200, "{}"); });
  std::string out;
  // The extra header text starts with CRLF and has none at its end, because it is placed right
  // after the previous header's value. The form "a=1&b=2" is 7 bytes, which is the Content-Length
  // expected below.
  ASSERT_TRUE(http_request("POST", srv.base() + "/api/start", out, 2000, "\r\nX-Kovra-GPU: m", "a=1&b=2"));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], "POST /api/start HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) +
                         "\r\nX-Kovra: " + kRequestMarker +
                         "\r\nX-Kovra-GPU: m\r\nContent-Type: application/x-www-form-urlencoded"
                         "\r\nContent-Length: 7\r\nConnection: close\r\n\r\na=1&b=2");
}

TEST(HttpRequest, EmptyPostHasLengthZeroAndNoContentType) {
  LocalServer srv([](const std::string&) { return LocalServer::reply(200, ""); });
  // Filled beforehand to show that a successful call replaces the old content even when the body
  // is empty.
  std::string out = "stale";
  ASSERT_TRUE(http_request("POST", srv.base() + "/api/stop", out, 2000));
  EXPECT_EQ(out, "");  // 200 with an empty body is a success
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].find("\r\nContent-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(reqs[0].find("Content-Type"), std::string::npos);
  EXPECT_NE(reqs[0].find(std::string("\r\nX-Kovra: ") + kRequestMarker + "\r\n"), std::string::npos);
}

// A 200 status is not enough: the "no blank line" reply has one, but its headers never end, so
// there is no point at which a body could begin. A reply shorter than a status line and a
// connection with no reply also give false.
TEST(HttpRequest, FailuresAreFalse) {
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"404", LocalServer::reply(404, "nope")},
      {"500", LocalServer::reply(500, "")},
      {"no blank line", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n"},
      {"too short", "HTT"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    std::string raw = c.raw;
    LocalServer srv([raw](const std::string&) { return raw; });
    std::string out;
    EXPECT_FALSE(http_request("GET", srv.base() + "/", out, 2000)) << c.name;
  }
}

// The reply has no Content-Length, so the body is everything after the first CRLF CRLF. The second
// one belongs to the body and must come through unchanged.
TEST(HttpRequest, BodyIsTakenVerbatimAfterFirstBlankLine) {
  LocalServer srv([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nX: y\r\n\r\nline1\r\n\r\nline2"); });
  std::string out;
  ASSERT_TRUE(http_request("GET", srv.base() + "/", out, 2000));
  EXPECT_EQ(out, "line1\r\n\r\nline2");
}

TEST(HttpRequest, RefusesWithoutTrafficForHttpsAndEmpty) {
  LocalServer srv([](const std::string&) { return LocalServer::reply(200, "x"); });
  std::string out;
  // The https URL names the port of the running server, so a client that ignored the scheme would
  // reach it and leave an entry in requests().
  EXPECT_FALSE(http_request("GET", "https://127.0.0.1:" + std::to_string(srv.port()) + "/", out, 2000));
  EXPECT_FALSE(http_request("GET", "", out, 2000));
  EXPECT_TRUE(srv.requests().empty());
}

// Two failures before any HTTP is exchanged. The first uses a port that was just released when the
// server's scope ended; the second uses the reserved top-level domain .invalid, which never
// resolves.
TEST(HttpRequest, RefusedConnectionAndUnknownHostFail) {
  int port;
  {
    LocalServer srv([](const std::string&) { return std::string(); });
    port = srv.port();
  }  // closed: nothing listens there now
  std::string out;
  EXPECT_FALSE(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/", out, 2000));
  EXPECT_FALSE(http_request("GET", "http://no-such-host.invalid/", out, 2000));
}

TEST(HttpRequest, ResponseIsCappedAtEightMiB) {
  // The header is 19 bytes long: 17 for the status line with its CRLF and 2 for the blank line. It
  // counts towards the 8 MiB, hence the + 19 in the lower bound. The handler refers to this
  // string, so it is declared before the server and outlives it.
  std::string big = "HTTP/1.0 200 OK\r\n\r\n" + std::string(9u * 1024 * 1024, 'a');
  LocalServer srv([&big](const std::string&) { return big; });
  std::string out;
  ASSERT_TRUE(http_request("GET", srv.base() + "/", out, 5000));
  // Reading stops once 8 MiB are held; the last piece may take it a little past the mark.
  EXPECT_GE(out.size() + 19, 8u * 1024 * 1024);
  // The upper bound is 8388608 + 16384 = 8404992 bytes; an uncapped read would deliver 9437184. A
  // cut body is still reported as success.
  EXPECT_LT(out.size(), 8u * 1024 * 1024 + 16384);
}

TEST(HttpRequest, SilentServerTimesOut) {
  int port = 0;
  int s = silent_listener(port);
  ASSERT_GE(s, 0);
  std::string out;
  // The connection itself succeeds, so the 200 ms run out while waiting for the reply, not while
  // connecting.
  EXPECT_FALSE(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/", out, 200));
  ::close(s);
}

TEST(HttpRequest, CancelDescriptorEndsTheWait) {
  int port = 0;
  int s = silent_listener(port);
  ASSERT_GE(s, 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The byte is written before the call, so the read end is already readable when the wait begins
  // and no second thread is needed.
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  std::string out;
  // With a one-hour time-out, only the cancel descriptor can end this request.
  EXPECT_FALSE(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/", out,
                            3600 * 1000, "", "", p[0]));
  ::close(p[0]);
  ::close(p[1]);
  ::close(s);
}

// A peer given by name while the DNS server is silent: the call still ends at its own time-out
// instead of the resolver's (seconds per try, several tries). The child process gets its own
// mount table with a resolv.conf naming a server on the loopback that never answers.
TEST(HttpClient, NameLookupStaysWithinTheCallsTimeOut) {
  // Unsharing the mount namespace and mounting both need privileges that an ordinary user lacks.
  ASSERT_EQ(::geteuid(), 0u) << "this test mounts a resolv.conf of its own: run it as root (CI does)";
  char dir[] = "/tmp/kovra-dnsXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/resolv.conf";
  {
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // One server, 5 s a try, 2 tries: 10 s before the resolver gives up by itself.
    std::fputs("nameserver 127.0.0.9\noptions timeout:5 attempts:2\n", f);
    std::fclose(f);
  }
  // The child reports through its exit code, since a failed assertion there would not be counted
  // in the parent. It leaves with _exit so that the parent's exit handlers and buffered output are
  // not run or written twice.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: first a separate mount namespace, then private propagation for the whole
    // tree, then the bind mount. Without the private step, a shared / would pass the new
    // resolv.conf on to the host.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(3);
    // The socket is bound but never read, so queries vanish into it. With nothing bound, the
    // kernel would report the port as unreachable and the lookup would fail quickly, proving
    // nothing.
    int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(0x7f000009);
    if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    auto t0 = std::chrono::steady_clock::now();
    HttpAnswer ans = http_call("GET", "http://kovra-silent-dns.example:7878/api/alerts", 500);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The resolver alone would take 10 s; the margin is for a loaded machine.
    ::_exit(ans.status == 0 && ms < 3000 ? 0 : 1);
  }
  int st = 0;
  // Once the child has ended, its namespace and bind mount are gone, and the temporary file can be
  // removed.
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ::unlink(conf.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "3: no private mount namespace (is / a mount point?), 4: no silent DNS socket, "
                                   "1: the call outlived its time-out";
}
