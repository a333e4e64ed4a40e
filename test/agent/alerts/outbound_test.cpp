// From the alerts store to what goes out: the store's listener, stored alerts turned into
// outgoing ones, the journal lines of a channel outage and the JSON the page reads.
#include <gtest/gtest.h>

#include "agent/alerts/outbound.h"
#include "agent/net/peers.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

TEST(AlertsListener, ToldOfEveryAddAndResolveOutsideTheStoreLock) {
  Alerts store([] { return 1000.0; });
  std::vector<AlertOut> seen;
  // Calling back into the store would deadlock if the listener ran under the store's lock.
  store.set_listener([&](const Alert& a) {
    store.unacked();
    seen.push_back(alert_out_from(a, "pc", "PC"));
  });
  int64_t id = store.add("crit", "ram", "RAM aproape terminat.", "");
  store.resolve(id, "RAM-ul s-a eliberat.");
  store.resolve(id, "again");  // already resolved: nothing new
  store.ack("all");            // acknowledging is not news for the receivers
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, id);
  EXPECT_FALSE(seen[0].resolved);
  EXPECT_EQ(seen[0].level, "crit");
  EXPECT_TRUE(seen[1].resolved);
  EXPECT_EQ(seen[1].resolved_text, "RAM-ul s-a eliberat.");
  EXPECT_EQ(seen[1].host, "pc");
  EXPECT_EQ(seen[1].agent, "PC");
}

TEST(Outbound, OutageAndRecoveryAreJournalEventsWithTheChannelRedacted) {
  TempDir d;
  AlertOutConfig cfg;
  cfg.webhooks.push_back({"https://hooks.example/T0KEN-1234", {"Authorization: Bearer S3CRET-99"}});
  Channel ch = build_channels(cfg)[0];
  log_channel_event(d.file("events.jsonl"), ch, true, "HTTP 500", 1000);
  log_channel_event(d.file("events.jsonl"), ch, false, "", 1060);
  std::string text;
  ASSERT_TRUE(read_file(d.file("events.jsonl"), text));
  EXPECT_EQ(text,
            "{\"t\":1000,\"lvl\":\"warn\",\"key\":\"alert_out:webhook 1\",\"ev\":\"start\",\"text\":\"Alertele nu ajung "
            "la webhook 1 (https://hooks.example/*** | Authorization: ***): HTTP 500\"}\n"
            "{\"t\":1060,\"lvl\":\"warn\",\"key\":\"alert_out:webhook 1\",\"ev\":\"end\",\"text\":\"Alertele ajung din "
            "nou la webhook 1 (https://hooks.example/*** | Authorization: ***).\"}\n");
}

TEST(Outbound, PageDocumentsShowChannelsRedacted) {
  AlertOutConfig cfg;
  cfg.pushes.push_back({"https://u:pw-777@ntfy.example/topic-888", {}});
  cfg.commands.push_back("/usr/local/bin/kovra-mail");
  std::vector<Channel> chans = build_channels(cfg);
  SenderFigures f;
  for (const Channel& c : chans) f.channels.push_back({c.label, channel_kind_text(c.kind), c.shown, 0, 0, false, ""});
  std::string doc = outbound_json(cfg, f);
  EXPECT_EQ(doc,
            "{\"min_level\":\"warn\",\"resolved\":true,\"peers\":false,\"queued\":0,\"coalesced\":0,\"channels\":["
            "{\"label\":\"push 1\",\"kind\":\"push\",\"target\":\"https://***@ntfy.example/***\",\"sent\":0,"
            "\"failed\":0,\"failing\":false,\"last_error\":\"\"},"
            "{\"label\":\"command 1\",\"kind\":\"command\",\"target\":\"/usr/local/bin/kovra-mail\",\"sent\":0,"
            "\"failed\":0,\"failing\":false,\"last_error\":\"\"}]}");
  std::string res = test_results_json(chans, {{true, "", 12}, {false, "exit status 1", 3}}, "");
  EXPECT_EQ(res.rfind("{\"ok\":false,\"error\":\"\",\"results\":[", 0), 0u) << res;
  EXPECT_EQ(res.find("pw-777"), std::string::npos);
  EXPECT_EQ(res.find("topic-888"), std::string::npos);
  EXPECT_EQ(test_results_json({}, {}, "none"), "{\"ok\":false,\"error\":\"none\",\"results\":[]}");
}

TEST(Outbound, PeersNewAlertsAreForwardedOnceWhateverTheirLevel) {
  std::vector<AlertOut> sent;
  PeerHooks hooks;
  hooks.notify_on = [] { return false; };
  hooks.notify = [](const std::string&, const std::string&, bool) {};
  hooks.forward = [&](const std::string& peer, int64_t id, const std::string& level, const std::string& text) {
    sent.push_back(peer_alert_out(peer, id, level, text, "pc", 5));
  };
  PeerState st;
  handle_peer_feed("Birou", "11\twarn\tdisc plin\n12\tinfo\tlimite\nbad line\n", st, hooks);
  handle_peer_feed("Birou", "11\twarn\tdisc plin\n12\tinfo\tlimite\n13\tcrit\tprea cald\n", st, hooks);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, 11);
  EXPECT_EQ(sent[1].level, "info");  // the settings, not the feed, decide what goes out
  EXPECT_EQ(sent[2].id, 13);
  EXPECT_EQ(sent[2].agent, "Birou");
  EXPECT_EQ(sent[2].source, "Birou");
  EXPECT_EQ(sent[2].kind, "peer_alert");
  AlertOutConfig cfg;
  EXPECT_FALSE(alert_goes_out(cfg, sent[2]));  // alert_peers is off by default
  cfg.peers = true;
  EXPECT_TRUE(alert_goes_out(cfg, sent[2]));
}
