#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "agent/accept_loop.h"
#include "test/support/local_server.h"

namespace {

int connect_to(int port) { return connect_loopback(port); }

// The accept loop on its own thread; handed-off connections are answered "ok" and closed.
struct Loop {
  int lfd = -1, port = 0;
  int stop[2] = {-1, -1};
  std::atomic<uint8_t> running{1};
  std::mutex mu;
  int handed = 0;
  std::thread t;
  Loop() {
    lfd = open_test_listener(INADDR_LOOPBACK, 1024, port, SOCK_NONBLOCK);
    if (::pipe(stop) != 0) std::abort();
    t = std::thread([this] {
      accept_loop(lfd, running, stop[0], [this](int fd) {
        {
          std::lock_guard<std::mutex> g(mu);
          ++handed;
        }
        (void)!::send(fd, "ok", 2, MSG_NOSIGNAL);
        ::close(fd);
      });
    });
  }
  ~Loop() {
    (void)!::write(stop[1], "x", 1);
    t.join();
    ::close(lfd);
    ::close(stop[0]);
    ::close(stop[1]);
  }
};

std::string read_all(int s) {
  timeval tv{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

// Forty silent clients (more than the 32 connection threads) do not keep a talking client
// from being handed over; they are closed without a byte once their time is up.
TEST(AcceptLoop, SilentClientsNeverReachAThread) {
  Loop loop;
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_to(loop.port));
  int talker = connect_to(loop.port);
  ASSERT_GE(talker, 0);
  ASSERT_EQ(::send(talker, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  EXPECT_EQ(read_all(talker), "ok");
  ::close(talker);
  for (int s : silent) {
    ASSERT_GE(s, 0);
    EXPECT_EQ(read_all(s), "");  // closed by the loop, nothing sent
    ::close(s);
  }
  std::lock_guard<std::mutex> g(loop.mu);
  EXPECT_EQ(loop.handed, 1);
}

TEST(AcceptLoop, SilentBacklogIsBounded) {
  Loop loop;
  std::vector<int> socks;
  for (size_t i = 0; i < kMaxSilent + 5; ++i) socks.push_back(connect_to(loop.port));
  // The five oldest were dropped to make room; the sixth is still held (its 2 s are not up).
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(read_all(socks[i]), "");
  char c;
  EXPECT_EQ(::recv(socks[5], &c, 1, MSG_DONTWAIT), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  int talker = socks.back();
  ASSERT_EQ(::send(talker, "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(read_all(talker), "ok");
  for (int s : socks) ::close(s);
}

TEST(AcceptLoop, StopDescriptorEndsTheLoop) {
  Loop* loop = new Loop;
  int s = connect_to(loop->port);
  delete loop;  // writes the stop byte and joins: the loop must return although a client waits
  EXPECT_EQ(read_all(s), "");
  ::close(s);
}
