// One delivery to each kind of HTTP receiver: what the receiver records, and how answers that
// are slow, failing, missing, redirected, endless or encrypted come back.
#include <gtest/gtest.h>

#include <thread>

#include "agent/alerts/channels.h"
#include "agent/alerts/http_post.h"
#include "test/agent/alerts/receiver.h"
#include "test/support/raw_http.h"
#include "test/support/temp_dir.h"

namespace {

AlertOut sample_alert(const std::string& level = "warn") {
  AlertOut a;
  a.id = 1765900000123;
  a.level = level;
  a.kind = "disk_full:/";
  a.text = "/ e plin 97%.";
  a.host = "birou";
  a.agent = "Birou";
  a.time = 1765900000.5;
  return a;
}

Channel http_channel(ChannelKind kind, const std::string& url, std::vector<std::string> headers = {}) {
  AlertOutConfig cfg;
  (kind == ChannelKind::webhook ? cfg.webhooks : cfg.pushes).push_back({url, std::move(headers)});
  return build_channels(cfg).at(0);
}

DeliveryOptions quick(int timeout_ms = 3000) {
  DeliveryOptions o;
  o.http_timeout_ms = timeout_ms;
  return o;
}

}  // namespace

TEST(WebhookChannel, ReceiverRecordsTheAlertDocumentAndHeaders) {
  Receiver r([](const std::string&) { return Reply{}; });
  Channel ch = http_channel(ChannelKind::webhook, r.url("/hook"), {"Authorization: Bearer tok-123"});
  Delivery d = deliver(ch, sample_alert(), quick());
  ASSERT_TRUE(d.ok) << d.error;
  auto got = r.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(request_line(got[0]), "POST /hook HTTP/1.1");
  EXPECT_EQ(request_header(got[0], "content-type"), "application/json");
  EXPECT_EQ(request_header(got[0], "authorization"), "Bearer tok-123");
  EXPECT_EQ(request_header(got[0], "expect"), "");
  EXPECT_EQ(request_body(got[0]),
            "{\"id\":1765900000123,\"level\":\"warn\",\"kind\":\"disk_full:/\",\"text\":\"/ e plin 97%.\","
            "\"host\":\"birou\",\"agent\":\"Birou\",\"time\":1765900000.5,\"state\":\"raised\"}");
}

TEST(PushChannel, TextWithTitlePriorityAndTags) {
  Receiver r([](const std::string&) { return Reply{}; });
  Channel ch = http_channel(ChannelKind::push, r.url("/kovra-topic"));
  ASSERT_TRUE(deliver(ch, sample_alert("crit"), quick()).ok);
  auto got = r.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(request_body(got[0]), "/ e plin 97%.");
  // "⚠ Birou: critic" is not ASCII, so it travels as one encoded word.
  EXPECT_EQ(request_header(got[0], "title"), "=?UTF-8?B?4pqgIEJpcm91OiBjcml0aWM=?=");
  EXPECT_EQ(request_header(got[0], "priority"), "5");
  EXPECT_EQ(request_header(got[0], "tags"), "rotating_light,kovra");
}

TEST(HttpChannels, AnswersOfEveryKind) {
  std::string padding;
  while (padding.size() < (1u << 20)) padding += "X-Pad: " + std::string(1000, 'p') + "\r\n";
  struct Case {
    const char* name;
    Reply reply;
    int timeout_ms;
    bool ok;
    const char* error_has;
  } cases[] = {
      {"200", Reply{}, 3000, true, ""},
      {"204 without body", Reply{204, "", ""}, 3000, true, ""},
      {"500", Reply{500, "", "broken"}, 3000, false, "HTTP 500"},
      {"404", Reply{404, "", "no"}, 3000, false, "HTTP 404"},
      {"slow but within the time-out", Reply{200, "", "ok", 300}, 3000, true, ""},
      {"never answers", Reply{200, "", "", 0, true}, 400, false, "imed out"},
      {"endless body after 200", Reply{200, "", "", 0, false, size_t{1} << 30}, 5000, true, ""},
      {"endless body after 500", Reply{500, "", "", 0, false, size_t{1} << 30}, 5000, false, "HTTP 500"},
      {"a megabyte of header lines", Reply{200, padding, "ok"}, 5000, false, "header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver r([&](const std::string&) { return c.reply; });
    Delivery d = deliver(http_channel(ChannelKind::webhook, r.url("/h")), sample_alert(), quick(c.timeout_ms));
    EXPECT_EQ(d.ok, c.ok) << d.error;
    EXPECT_NE(d.error.find(c.error_has), std::string::npos) << d.error;
    EXPECT_EQ(r.requests().size(), 1u);
    // The answer is read up to a small cap and the rest refused: far less than the gigabyte offered.
    EXPECT_LT(r.streamed(), size_t{64} << 20);
  }
}

TEST(HttpChannels, RedirectFollowedOnTheSameHostOnly) {
  Receiver other([](const std::string&) { return Reply{}; });
  Receiver r([&](const std::string& req) {
    std::string line = request_line(req);
    if (line.find(" /moved ") != std::string::npos) return Reply{};
    if (line.find(" /away ") != std::string::npos)
      return Reply{302, "Location: " + other.url("/stolen") + "\r\n", ""};
    return Reply{307, "Location: /moved\r\n", ""};
  });
  Delivery same = deliver(http_channel(ChannelKind::webhook, r.url("/first")), sample_alert(), quick());
  EXPECT_TRUE(same.ok) << same.error;
  auto got = r.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(request_line(got[1]), "POST /moved HTTP/1.1");
  EXPECT_EQ(request_body(got[1]), request_body(got[0]));

  Delivery away = deliver(http_channel(ChannelKind::webhook, r.url("/away")), sample_alert(), quick());
  EXPECT_FALSE(away.ok);
  EXPECT_NE(away.error.find("redirect to another host refused"), std::string::npos) << away.error;
  EXPECT_EQ(other.requests().size(), 0u);
  EXPECT_EQ(other.connections(), 0);
}

TEST(HttpChannels, RedirectLoopEnds) {
  Receiver r([](const std::string&) { return Reply{302, "Location: /again\r\n", ""}; });
  Delivery d = deliver(http_channel(ChannelKind::webhook, r.url("/x")), sample_alert(), quick());
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "too many redirects");
  EXPECT_EQ(r.requests().size(), static_cast<size_t>(kMaxRedirects) + 1);
}

TEST(HttpChannels, TlsReceiverAcceptedWhenTrustedRefusedWhenNot) {
  TempDir dir;
  make_test_certificate(dir.path);
  Receiver r([](const std::string&) { return Reply{}; }, dir.file("cert.pem"), dir.file("key.pem"));
  Channel ch = http_channel(ChannelKind::webhook, r.url("/secure"));

  DeliveryOptions trusted = quick();
  trusted.ca_file = dir.file("cert.pem");
  Delivery ok = deliver(ch, sample_alert(), trusted);
  EXPECT_TRUE(ok.ok) << ok.error;
  ASSERT_EQ(r.requests().size(), 1u);
  EXPECT_EQ(request_line(r.requests()[0]), "POST /secure HTTP/1.1");

  // The system store does not know the test's certificate: nothing is sent.
  Delivery refused = deliver(ch, sample_alert(), quick());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
  EXPECT_EQ(r.requests().size(), 1u);
}

TEST(HttpChannels, ErrorsNeverQuoteTheUrlSecrets) {
  int port = free_port();
  std::string url = "http://alice:pa55word@127.0.0.1:" + std::to_string(port) + "/hooks/T0KEN-abcdef?key=QK-998877";
  Delivery d = deliver(http_channel(ChannelKind::webhook, url, {"X-Api-Key: HK-445566"}), sample_alert(), quick());
  EXPECT_FALSE(d.ok);
  EXPECT_FALSE(d.error.empty());
  for (const char* secret : {"pa55word", "alice", "T0KEN-abcdef", "QK-998877", "HK-445566"})
    EXPECT_EQ(d.error.find(secret), std::string::npos) << d.error;
}

TEST(HttpChannels, OnlyHttpAndHttpsAreSpoken) {
  HttpPost req;
  req.url = "file:///etc/passwd";
  req.timeout_ms = 1000;
  HttpPostResult r = http_post(req);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.answer.empty());
}

TEST(HttpChannels, StopAbandonsAReceiverThatNeverAnswers) {
  Receiver r([](const std::string&) { return Reply{200, "", "", 0, true}; });
  std::atomic<bool> stop{false};
  DeliveryOptions o = quick(600000);
  o.stop = &stop;
  std::thread t([&] {
    while (r.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  Delivery d = deliver(http_channel(ChannelKind::webhook, r.url("/h")), sample_alert(), o);
  t.join();
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "stopped");
}
