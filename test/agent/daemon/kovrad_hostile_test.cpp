// The real kovrad against hostile peers, slow clients and files planted in its state directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/json_valid.h"
#include "test/agent/daemon/hostile_peer.h"
#include "test/agent/daemon/kovrad_process.h"
#include "test/support/local_server.h"
#include "test/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this predefined macro, while Clang answers through
// __has_feature. That test is nested in its own #if because a preprocessor without __has_feature
// could not parse the call, even behind a defined() check on the same line.
#define KOVRA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef KOVRA_TEST_UNDER_ASAN
// Defined as 0 rather than left out, so that the memory test can use a plain #if on the value.
#define KOVRA_TEST_UNDER_ASAN 0
#endif

namespace {

using namespace std::chrono_literals;

// There is no Content-Length, so under HTTP/1.0 the body lasts until the peer closes the
// connection. That lets a hostile peer send as much, or as slowly, as it likes.
std::string ok_head() { return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"; }

// Has to be called before the Kovrad object is made, since the tests expect the agent to start
// with these settings.
void write_conf(const TempDir& home, const std::string& text) {
  make_dirs(home.path + "/.config/kovra");
  write_file_atomic(home.path + "/.config/kovra/kovra.conf", text);
}

// `n` clients that each send one byte of a request head every second, for at most `seconds`.
struct DripClients {
  std::atomic<bool> stop{false};
  std::thread t;
  DripClients(int port, int n, int seconds) {
    // The thread uses `stop` through `this`, so the object must stay where it is until the
    // destructor has joined the thread.
    t = std::thread([this, port, n, seconds] {
      std::vector<int> fds;
      for (int i = 0; i < n; ++i) fds.push_back(connect_loopback(port));
      for (int s = 0; s < seconds && !stop; ++s) {
        // The agent may already have closed this connection. MSG_NOSIGNAL turns the write into an
        // ignored error instead of a SIGPIPE that would end the test program.
        for (int fd : fds)
          if (fd >= 0) (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
        // The one-second pause is cut into ten parts, so the destructor waits about 100 ms for the
        // thread and not a full second.
        for (int w = 0; w < 10 && !stop; ++w) std::this_thread::sleep_for(100ms);
      }
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    });
  }
  ~DripClients() {
    stop = true;
    t.join();
  }
};

// `n` clients that send one byte of a request head every second and reconnect (sending their
// first byte again) as soon as they are dropped: always younger than any age limit.
struct ReconnectingDrips {
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread t;
  ReconnectingDrips(int port, int n) {
    t = std::thread([this, port, n] {
      // Every slot starts at -1, so the first pass through the loop opens all the connections.
      std::vector<int> fds(static_cast<size_t>(n), -1);
      for (int tick = 0; !stop; ++tick) {
        for (int& fd : fds) {
          char c;
          // A result of 0 means that the agent closed the connection. One that is open but silent
          // gives -1 with MSG_DONTWAIT and is left alone.
          bool dropped = fd >= 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
          // A tick lasts about 100 ms, so every tenth one sends the byte of that second. A failed
          // send also counts as a drop, which covers a reset that recv reports as -1.
          if (dropped || (fd >= 0 && tick % 10 == 0 && ::send(fd, "G", 1, MSG_NOSIGNAL) < 0)) {
            ::close(fd);
            fd = -1;
            ++reconnects;
          }
          // Runs in the same pass as the drop, so the freed place is contested again at once. A
          // connection that fails stays at -1 and is tried again on the next tick.
          if (fd < 0) {
            fd = connect_loopback(port);
            if (fd >= 0) (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
          }
        }
        std::this_thread::sleep_for(100ms);
      }
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    });
  }
  ~ReconnectingDrips() {
    stop = true;
    t.join();
  }
};

// A notify-send on PATH that records each title and notes any overlap with another copy.
struct FakeNotifier {
  std::string dir;
  explicit FakeNotifier(const std::string& base) : dir(base + "/bin") {
    make_dirs(dir);
    // mkdir works as the lock: it either creates the directory or fails because another copy is
    // between its own mkdir and rmdir, and the failure is written to `overlap`. The short sleep
    // widens that window so that parallel copies do meet. The stream is a temporary, closed at the
    // end of the statement, so the script is complete before it is made executable.
    std::ofstream(dir + "/notify-send") << "#!/bin/sh\n"
                                        << "mkdir " << dir << "/running 2>/dev/null || echo x >> " << dir
                                        << "/overlap\n"
                                        << "printf '%s\\n' \"$6\" >> " << dir << "/log\n"
                                        << "sleep 0.05\n"
                                        << "rmdir " << dir << "/running\n";
    ::chmod((dir + "/notify-send").c_str(), 0755);
  }
  // The fake's directory comes first, so it is found before an installed notify-send; the system
  // directories stay for the mkdir, sleep and rmdir the script calls.
  std::string path() const { return dir + ":/usr/bin:/bin"; }
  // One line is logged per call, and before the first call there is no log and the count is 0.
  size_t shown() const {
    std::string s;
    read_file(dir + "/log", s);
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
  bool overlapped() const {
    struct stat st;
    return ::stat((dir + "/overlap").c_str(), &st) == 0;
  }
};

}  // namespace

TEST(KovradHostile, DripClientsLeaveRoomForANormalClient) {
  TempDir home;
  int port = free_port();
  Kovrad k(home.path, {"--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  // The clients drip for up to 30 s, well past the 3 s pause and the request, so they are still
  // connected when the agent is told to stop.
  DripClients drips(port, 40, 30);
  std::this_thread::sleep_for(3s);  // every slot is held by a dripping client by now
  std::string r = get(port, "/api/peers");
  EXPECT_EQ(status_of(r), 200) << r;
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, ReconnectingDripClientsLeaveRoomForANormalClient) {
  TempDir home;
  int port = free_port();
  Kovrad k(home.path, {"--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  ReconnectingDrips drips(port, 80);
  // More drippers than slots: once some were dropped and came back, every slot is young.
  for (int i = 0; i < 300 && drips.reconnects.load() < 80; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(drips.reconnects.load(), 80) << "the drippers were not dropped: the test did not fill the slots";
  int answered = 0;
  // Ten requests spread over about two seconds, because a single one could succeed by landing just
  // after a slot was freed.
  for (int i = 0; i < 10; ++i) {
    answered += status_of(get(port, "/api/peers")) == 200 ? 1 : 0;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, FloodingPeerGivesAFewNotificationsOneAtATimeAndStopsPromptly) {
  HostilePeer peer({ok_head() + alert_flood(20000)});
  TempDir home;
  FakeNotifier fake(home.path);
  int port = free_port();
  write_conf(home, "port = " + std::to_string(port) + "\npeer = vecin | " + peer.base().substr(7) + "\n");
  Kovrad k(home.path, {}, fake.path());
  ASSERT_TRUE(k.wait_stderr("listening on"));
  for (int i = 0; i < 300 && fake.shown() < 4; ++i) std::this_thread::sleep_for(100ms);
  // Leaves time for surplus notifications to arrive; checking at once after the fourth would make
  // the upper limit meaningless.
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(fake.shown(), 4u);
  EXPECT_LE(fake.shown(), 6u);  // three alerts, one summary, maybe one of the agent's own
  EXPECT_FALSE(fake.overlapped());
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, SlowPeerDoesNotHoldTheOtherPeers) {
  // The slow peer is listed first in the settings, so an agent that polled one peer after another
  // would get stuck on it before reaching the good one.
  HostilePeer slow({ok_head(), 600, 100, 0});  // a byte every 100 ms for a minute
  LocalServer good([](const std::string&) { return LocalServer::reply(200, ""); });
  TempDir home;
  int port = free_port();
  write_conf(home, "port = " + std::to_string(port) + "\npeer = lent | " + slow.base().substr(7) +
                       "\npeer = bun | " + good.base().substr(7) + "\n");
  Kovrad k(home.path, {});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  // Allows about 10 s, far less than the minute the slow answer takes, so the good peer can be
  // reached in time only if the two do not wait for each other.
  for (int i = 0; i < 200 && good.requests().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(good.requests().empty());
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, HugeRelayedAnswersDoNotKeepMemory) {
  // The last value is 20 x 1,048,576 bytes, a body of 20 MiB.
  HostilePeer peer({ok_head(), 0, 0, 20u << 20});
  TempDir home;
  int port = free_port();
  write_conf(home, "port = " + std::to_string(port) + "\npeer = mare | " + peer.base().substr(7) + "\n");
  Kovrad k(home.path, {});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  // Lets the start settle, so that its own memory use falls into the baseline and not into the
  // growth measured later.
  std::this_thread::sleep_for(500ms);
  long before = rss_kib(k.pid);
  std::vector<std::thread> clients;
  std::atomic<int> refused{0}, other{0};
  for (int i = 0; i < 30; ++i)
    clients.emplace_back([&] {
      std::string r = get(port, "/peer/1/api/history");
      int st = status_of(r);
      // Both codes count as a refusal. Anything else, a 200 with the relayed body included, goes
      // to `other` and fails the test.
      if (st == 502 || st == 503)
        ++refused;
      else
        ++other;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(other.load(), 0);
  long peak = peak_rss_kib(k.pid);
  long after = rss_kib(k.pid);
  // Thirty answers of 20 MiB held together would take 600 MiB, so staying under 200 MiB of growth
  // shows that they are not all buffered in full at once.
  EXPECT_LT(peak - before, 200 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
#if !KOVRA_TEST_UNDER_ASAN
  // The sanitizer's allocator quarantines freed blocks and keeps its shadow pages, so what
  // stays resident after the answers is only meaningful in a plain build.
  EXPECT_LT(after - before, 48 * 1024) << "after " << after << " KiB, before " << before << " KiB";
#else
  (void)after;
#endif
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, PlantedLinksAreLeftUntouched) {
  TempDir home;
  std::string state = home.path + "/.local/state/kovra";
  make_dirs(state);
  std::string victim = home.path + "/victim.txt";
  write_file_atomic(victim, "precious\n");
  // The two .tmp names stand where a save that writes a temporary file and renames it would write,
  // and events.jsonl is a file that gets appended to. Following any of these links would change
  // victim.txt.
  ASSERT_EQ(::symlink(victim.c_str(), (state + "/alerts.jsonl.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (state + "/limits.conf.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (state + "/events.jsonl").c_str()), 0);
  int port = free_port();
  Kovrad k(home.path, {"--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  // The save has to succeed in spite of the planted link, not just fail without harm.
  EXPECT_EQ(body_of(post(port, "/api/limits?pause_gpu_temp=85")), "{\"ok\":true,\"error\":\"\"}");
  EXPECT_EQ(status_of(get(port, "/api/events")), 200);
  std::string v;
  ASSERT_TRUE(read_file(victim, v));
  EXPECT_EQ(v, "precious\n");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and could report a regular file
  // where a link is still in place.
  ASSERT_EQ(::lstat((state + "/alerts.jsonl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(body_of(get(port, "/api/alerts.txt")).find("Limitele au fost schimbate"), std::string::npos);
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(KovradHostile, TornEventsLineIsEndedAndNotServed) {
  TempDir home;
  std::string state = home.path + "/.local/state/kovra";
  make_dirs(state);
  // The current time keeps the lines recent, so age gives no reason to drop the whole one that is
  // looked for later.
  std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
  // The second line stops inside a key and has no newline, so a plain append would be glued to it.
  // The temporary stream is closed here, before the agent starts.
  std::ofstream(state + "/events.jsonl") << "{\"t\":" << now << ",\"lvl\":\"info\",\"key\":\"a\",\"ev\":\"start\"}\n"
                                         << "{\"t\":" << now << ",\"lvl\":\"info\",\"ke";  // the writer died here
  int port = free_port();
  Kovrad k(home.path, {"--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  std::string body;
  // Waits up to about 10 s for the agent's own start event, which shows that something was added
  // after the torn line.
  for (int i = 0; i < 200 && body.find("Agentul Kovra a pornit") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    body = body_of(get(port, "/api/events"));
  }
  // The body is wrapped as the value of a key because the checker takes an object; a served
  // fragment of the torn line would make the whole text invalid.
  EXPECT_TRUE(json_object_valid("{\"e\":" + body + "}")) << body;
  EXPECT_NE(body.find("Agentul Kovra a pornit"), std::string::npos) << body;
  EXPECT_NE(body.find("\"key\":\"a\""), std::string::npos) << body;
  std::string file;
  ASSERT_TRUE(read_file(state + "/events.jsonl", file));
  // The torn line was ended before the next append (the compaction at start may have dropped
  // it already): no line joins it.
  std::string torn = "{\"t\":" + now + ",\"lvl\":\"info\",\"ke";
  for (size_t pos = 0; pos < file.size();) {
    size_t nl = file.find('\n', pos);
    // Has to be an ASSERT: going on without a newline would make npos + 1 wrap to 0 and the loop
    // start over.
    ASSERT_NE(nl, std::string::npos) << file;
    std::string line = file.substr(pos, nl - pos);
    // The torn text may remain as a line of its own. Joined with the next event it would be
    // neither valid JSON nor equal to `torn`, and would fail here.
    EXPECT_TRUE(json_object_valid(line) || line == torn) << file;
    pos = nl + 1;
  }
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

// In a world-writable place (like /tmp) the state directory must be a real one of our own: a link
// planted there is refused always; a directory of another user can only be made as root.
TEST(KovradHostile, StateDirectoryOfAnotherUserInASharedPlaceIsRefused) {
  TempDir home;
  std::string shared = home.path + "/shared";
  make_dirs(shared);
  // Mode 01777 is world-writable with the sticky bit, as on /tmp. chmod sets it exactly, whatever
  // the umask.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::string target = home.path + "/elsewhere";
  make_dirs(target);
  std::string link = shared + "/kovra-link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // `message` is the text expected right after `dir` in the agent's error line.
  struct Case {
    std::string dir, message;
  };
  std::vector<Case> cases = {{link, " is a symbolic link in a shared directory"}};
  // Giving a directory to another user needs root, so without it just the link case runs.
  if (::geteuid() == 0) {
    std::string theirs = shared + "/kovra";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs, " belongs to another user"});
  }
  for (const Case& c : cases) {
    // The configured directory lies one level below the planted one, so the agent must check the
    // parents of its path and not only the last part.
    write_conf(home, "state_dir = " + c.dir + "/state\nport = " + std::to_string(free_port()) + "\n");
    Kovrad k(home.path, {});
    EXPECT_EQ(k.wait_exit(), 1) << c.dir;
    EXPECT_NE(k.stderr_text().find("kovrad: state directory: " + c.dir + c.message), std::string::npos)
        << k.stderr_text();
    struct stat st;
    // stat follows the link, so for the first case this also shows that nothing was created inside
    // `elsewhere`.
    EXPECT_NE(::stat((c.dir + "/state").c_str(), &st), 0) << c.dir;
  }
}
