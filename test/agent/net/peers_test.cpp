/*
 * Checks how polling another machine's alert feed turns into notifications and alerts. A FakePeer
 * serves the feed over loopback, poll_peer fetches it, and the hooks from a Recorder collect what
 * would otherwise be shown or stored. PeerState carries the memory between polls: the ids already
 * seen, the count of failures in a row and the id of an open offline alert. Each test therefore
 * keeps one state per peer across its calls and looks at what each further poll adds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "agent/net/peers.h"
#include "test/support/local_server.h"

namespace {

// One call of the notify hook, with its arguments in order.
struct Note {
  std::string title, text;
  bool critical;
};

// Records what a poll does instead of touching an alerts store or the desktop.
struct Recorder {
  std::vector<Note> notes;
  std::vector<std::pair<std::string, std::string>> raised;  // kind, text
  std::vector<std::pair<int64_t, std::string>> resolved;
  bool notify_setting = true;
  // The callbacks hold a pointer to this Recorder, so it must stay in place while they are in use.
  // Calling hooks() again for every poll is fine: each set writes to the same vectors.
  PeerHooks hooks() {
    PeerHooks h;
    h.raise_warn = [this](const std::string& kind, const std::string& text) {
      raised.emplace_back(kind, text);
      // The size is taken after the insertion, so the first alert gets id 1001. It is never 0, the
      // value offline_alert has when no alert is open.
      return static_cast<int64_t>(1000 + raised.size());
    };
    h.resolve = [this](int64_t id, const std::string& text) { resolved.emplace_back(id, text); };
    // Read at call time, so a test can switch the setting between polls.
    h.notify_on = [this] { return notify_setting; };
    h.notify = [this](const std::string& t, const std::string& x, bool c) { notes.push_back({t, x, c}); };
    return h;
  }
};

// A peer whose feed and reachability the test changes between polls.
struct FakePeer {
  // The handler holds its own shared pointers to the same values, so changes made here show in the
  // next reply. The server is declared last because its initialiser copies the two members above
  // it.
  std::shared_ptr<std::string> feed = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<bool>> up = std::make_shared<std::atomic<bool>>(true);
  LocalServer srv{[f = feed, u = up](const std::string&) {
    return *u ? LocalServer::reply(200, *f) : LocalServer::reply(503, "");
  }};
};

}  // namespace

// Each feed line is id, level and text, separated by tabs. Of the three, 12 is only info and gives
// no note, so two are expected; crit sets the critical flag.
TEST(PeerFeed, NotifiesNewWarnAndCritOnce) {
  FakePeer peer;
  *peer.feed = "11\twarn\tDisc plin\n12\tinfo\tLimite\n13\tcrit\tprea cald\n";
  Recorder rec;
  PeerState st;
  poll_peer("birou", peer.srv.base(), st, rec.hooks());
  ASSERT_EQ(rec.notes.size(), 2u);
  EXPECT_EQ(rec.notes[0].title, "⚠ birou");
  EXPECT_EQ(rec.notes[0].text, "Disc plin\nDetalii: Kovra Monitor → Alerte");
  EXPECT_FALSE(rec.notes[0].critical);
  EXPECT_EQ(rec.notes[1].text, "prea cald\nDetalii: Kovra Monitor → Alerte");
  EXPECT_TRUE(rec.notes[1].critical);
  EXPECT_EQ(peer.srv.requests().at(0).rfind("GET /api/alerts.txt HTTP/1.0\r\n", 0), 0u);

  poll_peer("birou", peer.srv.base(), st, rec.hooks());  // same feed: nothing new
  EXPECT_EQ(rec.notes.size(), 2u);
  *peer.feed += "14\twarn\tnou\n";
  // The feed now has four lines, but 14 is the only id not seen before, so exactly one note is
  // added.
  poll_peer("birou", peer.srv.base(), st, rec.hooks());
  ASSERT_EQ(rec.notes.size(), 3u);
  EXPECT_EQ(rec.notes[2].text, "nou\nDetalii: Kovra Monitor → Alerte");
}

TEST(PeerFeed, MalformedLinesSkippedAndSettingOff) {
  Recorder rec;
  PeerState st;
  // Only the last line counts: "junk" has no tabs, "5\twarn" has no text field, and the third is
  // empty. Just the first two tabs separate fields, so a later one stays in the text.
  handle_peer_feed("p", "junk\n5\twarn\n\n7\twarn\ttext\twith tab\n", st, rec.hooks());
  ASSERT_EQ(rec.notes.size(), 1u);
  EXPECT_EQ(rec.notes[0].text, "text\twith tab\nDetalii: Kovra Monitor → Alerte");
  rec.notify_setting = false;
  handle_peer_feed("p", "8\tcrit\tx\n", st, rec.hooks());
  EXPECT_EQ(rec.notes.size(), 1u);
  EXPECT_EQ(st.seen.count(8), 1u);  // seen even when not shown, so it is not shown later
}

TEST(PeerPoll, OfflineAtSixthFailureThenBackOnline) {
  FakePeer peer;
  Recorder rec;
  PeerState st;
  *peer.up = false;
  // Five failures only raise the counter; the alert comes with the sixth, polled after this loop.
  for (int i = 1; i <= 5; ++i) {
    poll_peer("birou", peer.srv.base(), st, rec.hooks());
    EXPECT_EQ(st.failures, i);
    EXPECT_TRUE(rec.raised.empty()) << "after failure " << i;
  }
  poll_peer("birou", peer.srv.base(), st, rec.hooks());
  ASSERT_EQ(rec.raised.size(), 1u);
  EXPECT_EQ(rec.raised[0].first, "peer:birou");
  EXPECT_EQ(rec.raised[0].second, "birou nu mai răspunde de un minut (oprit, adormit sau deconectat).");
  EXPECT_EQ(st.offline_alert, 1001);
  ASSERT_EQ(rec.notes.size(), 1u);
  EXPECT_EQ(rec.notes[0].title, "⚠ birou offline");
  EXPECT_EQ(rec.notes[0].text, rec.raised[0].second);

  for (int i = 0; i < 4; ++i) poll_peer("birou", peer.srv.base(), st, rec.hooks());
  EXPECT_EQ(rec.raised.size(), 1u);  // still silent: no second alert

  rec.notify_setting = false;  // the "back online" note does not depend on the setting
  *peer.up = true;
  // One good answer is enough: it resolves the alert under the id that raise_warn returned and
  // sets both the counter and the stored id back to 0.
  poll_peer("birou", peer.srv.base(), st, rec.hooks());
  ASSERT_EQ(rec.resolved.size(), 1u);
  EXPECT_EQ(rec.resolved[0], std::make_pair(int64_t{1001}, std::string("birou a revenit online.")));
  ASSERT_EQ(rec.notes.size(), 2u);
  EXPECT_EQ(rec.notes[1].title, "✓ birou e din nou online");
  EXPECT_EQ(rec.notes[1].text, "");
  EXPECT_EQ(st.failures, 0);
  EXPECT_EQ(st.offline_alert, 0);
}

// A refused connection and a URL the client will not use are treated like a 503. The peers have
// separate states, so each reaches six failures by itself and raises one alert, two in total.
TEST(PeerPoll, RefusedPeerAndBadUrlCountAsFailures) {
  int port;
  {
    LocalServer gone([](const std::string&) { return std::string(); });
    port = gone.port();
  }
  Recorder rec;
  rec.notify_setting = false;
  PeerState a, b;
  for (int i = 0; i < 6; ++i) {
    poll_peer("a", "http://127.0.0.1:" + std::to_string(port), a, rec.hooks());
    poll_peer("b", "https://127.0.0.1:1", b, rec.hooks());
  }
  EXPECT_EQ(a.failures, 6);
  EXPECT_EQ(b.failures, 6);
  ASSERT_EQ(rec.raised.size(), 2u);
  EXPECT_TRUE(rec.notes.empty());  // notifications off: the alerts only
}
