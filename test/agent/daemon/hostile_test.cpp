// A hostile peer, hostile page requests and slow clients against the agent's network side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/net/http_client.h"
#include "agent/alerts/notify.h"
#include "agent/alerts/notify_text.h"
#include "agent/net/peers.h"
#include "agent/net/relay_gate.h"
#include "agent/web/api_routes.h"
#include "test/agent/web/agent_server.h"
#include "common/head_readers.h"
#include "common/json_valid.h"
#include "test/agent/daemon/hostile_peer.h"
#include "test/support/local_server.h"

using namespace agent_http;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the agent's notification side: it records each notice in list and gives every
// warning the id 1. The notify hook points back at this object, so it must outlive the hooks it
// hands out.
struct Notes {
  std::vector<Notice> list;
  PeerHooks hooks(std::atomic<bool>* go = nullptr) {
    PeerHooks h;
    h.raise_warn = [](const std::string&, const std::string&) { return int64_t{1}; };
    h.resolve = [](int64_t, const std::string&) {};
    h.notify_on = [] { return true; };
    h.notify = [this](const std::string& t, const std::string& x, bool c) { list.push_back({t, x, c}); };
    // Set only when a flag is passed; the other tests leave keep_going as PeerHooks builds it.
    if (go) h.keep_going = [go] { return go->load(); };
    return h;
  }
};

std::string ok_head() { return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"; }

}  // namespace

TEST(NotifyText, MarkupAndControlCharactersNeverReachTheDaemon) {
  struct Case {
    std::string in;
    bool newlines;
    std::string out;
  } cases[] = {
      {"<b>bold</b> & <a href='x'>link</a>", true, "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href='x'&gt;link&lt;/a&gt;"},
      {"a\x1b[31mred\x07\r\nb\tc", true, "a[31mred\nb c"},
      {"title\nline", false, "title line"},
      {"\xC2\x85next\xE2\x80\xAE" "evil\x7F", true, "nextevil"},  // C1 NEL, right-to-left override, DEL
      {"bad \xFF\xC3 utf", true, "bad \xEF\xBF\xBD\xEF\xBF\xBD utf"},
      {"ăîșțâ ⚠ ✓", true, "ăîșțâ ⚠ ✓"},
  };
  // The cap of 1000 is far above any sample, so these rows test the replacement rules alone.
  for (const auto& c : cases) EXPECT_EQ(notify_safe_text(c.in, c.newlines, 1000), c.out) << c.in;
  // The cap counts text, not entities, and never cuts a character in two.
  EXPECT_EQ(notify_safe_text("ăăăă", true, 5), "ăă…");
  // The cap is in bytes of the input text. With 5, two letters of 2 bytes each fit and a third
  // would reach 6, so the cut falls after 4. Here 100 "<" signs pass and each grows to the 4 bytes
  // of "&lt;", plus 3 bytes for the ellipsis: 403.
  EXPECT_EQ(notify_safe_text(std::string(5000, '<'), true, 100).size(), 100 * 4 + 3);

  // Title and body are the last two arguments. The title's line break has become a space and the
  // escape character in the body is gone; the size is asserted first because the next lines index
  // the vector.
  auto argv = notify_send_argv("⚠ <i>pc</i>\n", "<img src=x>\x1b", true);
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[6], "⚠ &lt;i&gt;pc&lt;/i&gt; ");
  EXPECT_EQ(argv[7], "&lt;img src=x&gt;");
}

TEST(Notifier, OneHelperAtATimeAndTheRestSummarised) {
  std::atomic<int> running{0}, most{0}, shown{0};
  std::mutex mu;
  std::vector<Notice> seen;
  // Counts how many helpers are inside at once. The short sleep keeps each one busy while the
  // posts pile up behind it.
  Notifier n([&](const Notice& x, const std::atomic<bool>&) {
    int now = ++running;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(5ms);
    {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back(x);
    }
    --running;
    ++shown;
  });
  // Only the last post is critical. It arrives when the queue should already be full, so its
  // urgency has to survive in the summary.
  for (int i = 0; i < 30; ++i) n.post("t" + std::to_string(i), "x", i == 29);
  // Bounded wait until everything that will be shown was shown: the summary comes last.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!seen.empty() && seen.back().title == "Kovra Monitor") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  n.stop();
  EXPECT_EQ(most.load(), 1);
  ASSERT_FALSE(seen.empty());
  const Notice& sum = seen.back();
  ASSERT_EQ(sum.title, "Kovra Monitor");
  EXPECT_TRUE(sum.critical);  // the dropped ones held a critical notice
  int individual = static_cast<int>(seen.size()) - 1;
  // Up to kQueued notices can wait while one more is already with the helper, hence the extra 1.
  EXPECT_LE(individual, static_cast<int>(Notifier::kQueued) + 1);
  // Every post must be accounted for: if 5 were shown one by one, the summary has to speak of 25
  // others.
  EXPECT_NE(sum.text.find("Alte " + std::to_string(30 - individual) + " notificări"), std::string::npos) << sum.text;
}

TEST(Notifier, StopEndsAHelperThatHangs) {
  std::atomic<bool> entered{false};
  auto n = std::make_unique<Notifier>([&](const Notice&, const std::atomic<bool>& stopping) {
    entered = true;
    while (!stopping) std::this_thread::sleep_for(1ms);
  });
  n->post("a", "b", false);
  n->post("c", "d", false);
  // Stopping before the helper has started would not test a hang, so the test waits up to about 5
  // s for it to enter.
  for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(entered);
  n->stop();  // returns: the hanging helper sees the flag; the queued one is dropped
  n.reset();
  SUCCEED();
}

TEST(PeerFeed, FloodOfTwentyThousandLinesGivesAFewNotificationsAndABoundedSet) {
  HostilePeer peer({ok_head() + alert_flood(20000)});
  Notes notes;
  PeerState st;
  poll_peer("vecin", peer.base(), st, notes.hooks());
  // A few single notices plus one summary. The summary's 497 is far below 20000 because lines past
  // kMaxFeedLines are not counted, and the first notice carries id 1, so it is the start of the
  // feed that is kept.
  ASSERT_EQ(notes.list.size(), static_cast<size_t>(kNoticesPerPoll) + 1);
  EXPECT_EQ(notes.list[0].text, "Disc plin 1\nDetalii: Kovra Monitor → Alerte");
  EXPECT_EQ(notes.list.back().title, "⚠ vecin");
  EXPECT_EQ(notes.list.back().text, "Încă 497 alerte noi.\nDetalii: Kovra Monitor → Alerte");
  EXPECT_EQ(st.seen.size(), kMaxFeedLines);
  // The ids remembered in st keep the second poll silent, and the lines beyond the limit do not
  // turn up as new ones either.
  poll_peer("vecin", peer.base(), st, notes.hooks());  // the same feed again: nothing new
  EXPECT_EQ(notes.list.size(), static_cast<size_t>(kNoticesPerPoll) + 1);
  EXPECT_EQ(st.seen.size(), kMaxFeedLines);
}

TEST(PeerFeed, SeenForgetsWhatTheFeedNoLongerHoldsAndStopsWhenAsked) {
  Notes notes;
  PeerState st;
  handle_peer_feed("p", "1\twarn\ta\n2\twarn\tb\n", st, notes.hooks());
  // Id 2 is already known, and id 3 is only "info", so it is remembered without a notice; the two
  // notices both come from the first feed. Id 1 is forgotten because this feed no longer lists it,
  // which keeps the set from growing with a peer's history.
  handle_peer_feed("p", "2\twarn\tb\n3\tinfo\tc\n", st, notes.hooks());
  EXPECT_EQ(st.seen, (std::set<int64_t>{2, 3}));
  EXPECT_EQ(notes.list.size(), 2u);
  std::atomic<bool> go{false};
  handle_peer_feed("p", alert_flood(100), st, notes.hooks(&go));
  EXPECT_EQ(notes.list.size(), 2u);  // stopping: the feed is left at once
}

TEST(HttpCall, DeadlineCoversADrippingAnswer) {
  // Headers at once, then a byte every 100 ms for a minute.
  HostilePeer peer({ok_head(), 600, 100, 0});
  // The full drip takes 600 times 100 ms, one minute. The 30 s bound leaves a slow machine plenty
  // of room beyond the 500 ms deadline, yet still shows that the call did not wait for the end.
  auto t0 = Clock::now();
  HttpAnswer a = http_call("GET", peer.base() + "/api/alerts.txt", 500);
  EXPECT_EQ(a.status, 0);  // cut off by the deadline: no answer
  EXPECT_LT(Clock::now() - t0, 30s);
  std::string out;
  EXPECT_FALSE(http_request("GET", peer.base() + "/", out, 500));
}

TEST(Relay, PassesThePeersRefusalOnAndRefusesOddTargets) {
  // Paths not named here get a 200, so a 404 for an odd target below can only mean that the agent
  // refused it itself instead of relaying it.
  LocalServer peer([](const std::string& req) {
    if (req.find("/api/locked") != std::string::npos) return LocalServer::reply(403, "sender not allowed");
    if (req.find("/api/missing") != std::string::npos) return LocalServer::reply(404, "not found");
    if (req.find("/api/odd") != std::string::npos) return LocalServer::reply(302, "go away");
    return LocalServer::reply(200, "{\"ok\":1}");
  });
  AgentServer a;
  // Added before start; the first peer in the list is addressed as /peer/1.
  a.cfg.peers.push_back({"vecin", peer.base()});
  a.start();
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/peer/1/api/alerts?last=5", 200, "{\"ok\":1}"},
      {"/peer/1/api/locked", 403, "sender not allowed"},
      {"/peer/1/api/missing", 404, "not found"},
      {"/peer/1/api/odd", 502, "peer offline"},
      {"/peer/1/api/../x", 404, "not found"},
      {"/peer/1/api/%2e%2e/x", 404, "not found"},
      {"/peer/1/api/x%0d%0aX-Evil:%201", 404, "not found"},
      {"/peer/1/api/a%20b", 404, "not found"},
      {"/peer/1/api/a\x01", 404, "not found"},
  };
  // The peer's 403 and 404 pass through with their text, while its 302 is turned into a 502 so
  // that a redirect never reaches the page.
  for (const auto& c : cases) {
    std::string r = a.get(c.target);
    EXPECT_EQ(status_of(r), c.status) << c.target;
    EXPECT_EQ(body_of(r), c.body) << c.target;
  }
  for (const auto& req : peer.requests()) EXPECT_EQ(req.find(".."), std::string::npos) << req;
}

TEST(Relay, RequestLineEndsAtTheFirstLineBreak) {
  LocalServer peer([](const std::string&) { return LocalServer::reply(200, "{}"); });
  AgentServer a;
  a.cfg.peers.push_back({"vecin", peer.base()});
  a.start();
  // The spaces that would make a target here lie beyond the line break: no request at all.
  std::string r = raw_exchange(a.port(), "GET /peer/1/api/x\r\nX-Injected: a HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(r, "");
  r = raw_exchange(a.port(), "GET /peer/1/api/x\nHost: evil HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r, "");
  EXPECT_TRUE(peer.requests().empty());
  // The same rule seen from the parser: spaces in a later header stay in its value and do not
  // disturb the target. The header is sent as "Host" and found as "host".
  HttpReq req;
  ASSERT_TRUE(parse_request("GET /a?b HTTP/1.1\r\nHost: x y z\r\n\r\n", req));
  EXPECT_EQ(req.target, "/a?b");
  EXPECT_EQ(req.header("host"), "x y z");
}

TEST(Relay, AnswerOverEightMiBIsRefusedNotCut) {
  // 20 MiB follow the head, well over the limit. A shortened 200 would look like complete data to
  // the page, so an error is expected instead.
  HostilePeer peer({ok_head(), 0, 0, 20u << 20});
  AgentServer a;
  a.cfg.peers.push_back({"vecin", peer.base()});
  a.start();
  std::string r = a.get("/peer/1/api/history");
  EXPECT_EQ(status_of(r), 502);
  EXPECT_EQ(body_of(r), "peer answer too large");
}

TEST(Relay, AtMostAFewRelaysToOnePeerAtOnce) {
  RelayGate gate;
  for (int i = 0; i < RelayGate::kPerPeer; ++i) EXPECT_TRUE(gate.enter(0));
  EXPECT_FALSE(gate.enter(0));
  // The remaining places alternate between peers 1 and 2 so that neither hits its own limit first.
  // Peer 3 then holds nothing and is still refused, which can only be due to the total.
  for (int i = 0; i < RelayGate::kTotal - RelayGate::kPerPeer; ++i) EXPECT_TRUE(gate.enter(1 + i % 2));
  EXPECT_FALSE(gate.enter(3));  // the total is reached
  // One leave frees a place in both counts, otherwise the next enter for peer 0 would still fail.
  gate.leave(0);
  EXPECT_TRUE(gate.enter(0));

  // A peer that drips forever: relays beyond the per-peer limit are refused at once.
  HostilePeer slow({ok_head(), 600, 100, 0});
  AgentServer a;
  a.cfg.peers.push_back({"lent", slow.base()});
  a.start();
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      std::string r = a.get("/peer/1/api/alerts");
      if (status_of(r) == 503) ++refused;
    });
  for (auto& t : clients) t.join();
  // Measured at the peer's end. most_open keeps the peak, so it can be read after the clients have
  // finished.
  EXPECT_LE(slow.most_open(), RelayGate::kPerPeer);
}

TEST(Requests, HeadOverSixteenKiBIsAnswered) {
  AgentServer a;
  a.start();
  // The head is complete and well formed, so its size is the only reason to refuse it; the client
  // gets a status rather than a bare close.
  std::string r = raw_exchange(a.port(), "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(20000, 'a') +
                                             "\r\n\r\n");
  EXPECT_EQ(status_of(r), 431);
  EXPECT_EQ(body_of(r), "request head too large");
}

TEST(Requests, StartingTheTesterWithAGetNeedsWhatAPostNeeds) {
  AgentServer a;
  a.start();
  std::string host = "Host: 127.0.0.1:" + std::to_string(a.port()) + "\r\n";
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      // An image tag on any page could send this one.
      {"GET /api/gputest/info?start=1 HTTP/1.1\r\n" + host + "\r\n", 403, "missing X-Kovra header"},
      {"GET /api/gputest/info?start=1 HTTP/1.1\r\n" + host + "X-Kovra: 1\r\nOrigin: http://evil.example\r\n\r\n",
       403, "cross-origin request blocked"},
      {"GET /api/gputest/info?x=1&start=1 HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\nX-Kovra: 1\r\n\r\n",
       403, "cross-site request blocked"},
      {"GET /api/alerts.txt HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n",
       403, "cross-site request blocked"},
      // Following a link from another site to the page still works; reads from our own page too.
      {"GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n\r\n", 200, ""},
      {"GET /api/alerts.txt HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\n\r\n", 200, ""},
      {"GET /api/gputest/info HTTP/1.1\r\n" + host + "\r\n", 200, "{\"error\":\"off\"}"},
  };
  for (const auto& c : cases) {
    std::string r = raw_exchange(a.port(), c.request);
    EXPECT_EQ(status_of(r), c.status) << c.request;
    // An empty body in a row means that only the status matters, as for the page and the alert
    // feed.
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(r), c.body) << c.request;
    }
  }
  // With the header from the page (no tester installed here): the start is attempted.
  std::string r = raw_exchange(a.port(), "GET /api/gputest/info?start=1 HTTP/1.1\r\n" + host + "X-Kovra: 1\r\n\r\n");
  // A 200 with an error text shows that the request passed the header checks and failed only when
  // the tester was to be started.
  EXPECT_EQ(status_of(r), 200);
  EXPECT_EQ(body_of(r), "{\"error\":\"Testele hardware nu sunt instalate (lipsește kovra-gpu)\"}");
}

TEST(Requests, AHeadTricklingInIsCutAtItsDeadline) {
  AgentServer a;
  a.start();
  int s = connect_loopback(a.port());
  ASSERT_GE(s, 0);
  // One byte every 300 ms (well inside the per-read time-out) for at most 60 s.
  std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
  bool closed = false;
  auto t0 = Clock::now();
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (::send(s, &head[i], 1, MSG_NOSIGNAL) != 1) closed = true;
    std::this_thread::sleep_for(300ms);
    char c;
    // Zero means the server has closed. A result of -1 only says that nothing has arrived yet, so
    // the trickle goes on; a failed send above is the other sign of a close.
    if (::recv(s, &c, 1, MSG_DONTWAIT) == 0) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - t0, 50s);
  ::close(s);
}

TEST(HeadReaders, TheOldestSlowReaderGivesItsPlaceUp) {
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  HeadReaders r;
  r.start(a[0]);
  // Gives the two readers clearly different start times, so that which one is older is not in
  // doubt.
  std::this_thread::sleep_for(5ms);
  r.start(b[0]);
  EXPECT_FALSE(r.drop_oldest(std::chrono::hours(1)));  // nobody is that slow
  // With a minimum age of zero both readers qualify, and the one started first has to be chosen.
  // It also leaves the count, so one reader remains.
  EXPECT_TRUE(r.drop_oldest(0ms));
  char c;
  EXPECT_EQ(::recv(a[1], &c, 1, 0), 0);  // the oldest was shut down
  EXPECT_EQ(::recv(b[1], &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(r.count(), 1u);
  r.done(b[0]);
  // With the last reader reported done there is nobody to drop, even at age zero.
  EXPECT_FALSE(r.drop_oldest(0ms));
  // The dropped connection was only shut down, so its descriptor is still open and is closed here
  // with the rest.
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}
