// kovrad itself with every kind of channel pointed at loopback receivers: the test route's
// per-channel answer, a real alert reaching the receivers, and no secret in any answer, in
// /metrics or in the log. The receivers' recordings are printed for the record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include "common/text.h"
#include "test/agent/alerts/receiver.h"
#include "test/agent/daemon/kovrad_process.h"
#include "test/support/raw_http.h"
#include "test/support/temp_dir.h"

namespace {

const char* const kSecrets[] = {"pa55-9a1f", "T0KEN-5e6b", "HDR-7c7d", "TOPIC-3f00"};

bool wait_until(const std::function<bool()>& f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void print_recordings(const char* name, Receiver& r) {
  for (const std::string& req : r.requests())
    std::cout << "[" << name << "] " << request_line(req) << "\n  body: " << request_body(req) << "\n";
}

}  // namespace

TEST(KovradAlertsOut, TestRouteRealAlertAndNoSecretAnywhere) {
  TempDir home;
  Receiver hook([](const std::string&) { return Reply{}; });
  Receiver push([](const std::string&) { return Reply{500, "", "broken"}; });
  std::string record = home.file("command.txt");
  std::string prog = home.file("alert-cmd.sh");
  std::ofstream(prog) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record << "'\necho >> '" << record
                      << "'\necho \"sent $KOVRA_ALERT_KIND\"\n";
  ::chmod(prog.c_str(), 0755);
  int port = free_port();
  std::string conf = home.file("kovra.conf");
  std::ofstream(conf) << "state_dir = " << home.path << "/state\n"
                      << "name = alfa\n"
                      << "alert_webhook = http://ops:pa55-9a1f@127.0.0.1:" << hook.port()
                      << "/hooks/T0KEN-5e6b | Authorization: Bearer HDR-7c7d\n"
                      << "alert_push = http://127.0.0.1:" << push.port() << "/TOPIC-3f00\n"
                      << "alert_command = " << prog << "\n"
                      << "alert_min_level = info\n";
  ::chmod(conf.c_str(), 0644);
  Kovrad k(home.path, {"--config", conf, "--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));

  std::string test = body_of(post(port, "/api/alerts/test"));
  EXPECT_NE(test.find("{\"label\":\"webhook 1\",\"kind\":\"webhook\",\"target\":\"http://***@127.0.0.1:" +
                      std::to_string(hook.port()) + "/*** | Authorization: ***\",\"ok\":true,\"error\":\"\""),
            std::string::npos)
      << test;
  EXPECT_NE(test.find("\"label\":\"push 1\",\"kind\":\"push\""), std::string::npos) << test;
  EXPECT_NE(test.find("\"ok\":false,\"error\":\"HTTP 500\""), std::string::npos) << test;
  EXPECT_NE(test.find("\"label\":\"command 1\",\"kind\":\"command\",\"target\":\"" + prog + "\",\"ok\":true"),
            std::string::npos)
      << test;
  EXPECT_EQ(test.find("{\"ok\":true"), std::string::npos);  // not every channel delivered
  // Without the request marker the route is refused like every other change.
  EXPECT_EQ(status_of(post(port, "/api/alerts/test", false)), 403);

  // A real alert: saving the limits raises an "info" one, which this configuration sends out.
  size_t hooks_before = hook.requests().size();
  EXPECT_EQ(status_of(post(port, "/api/limits")), 200);
  ASSERT_TRUE(wait_until([&] { return hook.requests().size() > hooks_before; }));
  std::string doc = request_body(hook.requests().back());
  EXPECT_NE(doc.find("\"level\":\"info\",\"kind\":\"limits\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"agent\":\"alfa\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"state\":\"raised\""), std::string::npos) << doc;
  EXPECT_EQ(request_header(hook.requests().back(), "authorization"), "Bearer HDR-7c7d");
  ASSERT_TRUE(wait_until([&] {
    std::string r;
    return read_file(record, r) && r.find("|info|limits|") != std::string::npos;
  }));
  ASSERT_TRUE(k.wait_stderr("kovrad: command 1: sent limits"));

  std::string alerts = body_of(get(port, "/api/alerts"));
  EXPECT_NE(alerts.find("\"alert_out\":{\"min_level\":\"info\""), std::string::npos) << alerts;
  std::string metrics = body_of(get(port, "/metrics"));
  EXPECT_NE(metrics.find("kovra_alert_deliveries_total{channel=\"webhook 1\",kind=\"webhook\"}"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("kovra_alert_queue_length"), std::string::npos);
  std::string page = body_of(get(port, "/"));
  std::string err = k.stderr_text();
  EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
  for (const char* s : kSecrets) {
    EXPECT_EQ(test.find(s), std::string::npos) << s;
    EXPECT_EQ(alerts.find(s), std::string::npos) << s;
    EXPECT_EQ(metrics.find(s), std::string::npos) << s;
    EXPECT_EQ(page.find(s), std::string::npos) << s;
    EXPECT_EQ(err.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(k.stop(SIGTERM), 0);

  print_recordings("webhook", hook);
  print_recordings("push (answers 500)", push);
  std::string cmd;
  read_file(record, cmd);
  std::cout << "[command] " << cmd;
}

// A receiver that never answers and a flood of alerts: the agent keeps sampling and serving,
// the queue stays bounded, and a stop is not held up by the delivery under way.
TEST(KovradAlertsOut, SilentReceiverAndAFloodDoNotHoldTheAgent) {
  TempDir home;
  Receiver silent([](const std::string&) { return Reply{200, "", "", 0, true}; });
  int port = free_port();
  std::string conf = home.file("kovra.conf");
  std::ofstream(conf) << "state_dir = " << home.path << "/state\n"
                      << "alert_webhook = " << silent.url("/never") << "\nalert_min_level = info\n";
  ::chmod(conf.c_str(), 0600);
  Kovrad k(home.path, {"--config", conf, "--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  for (int i = 0; i < 60; ++i) ASSERT_EQ(status_of(post(port, "/api/limits")), 200) << i;
  std::string metrics = body_of(get(port, "/metrics"));
  EXPECT_NE(metrics.find("kovra_alert_queue_length 32\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("kovra_alert_coalesced_total 28\n"), std::string::npos) << metrics;
  // Sampling goes on: the history grows while the one delivery hangs.
  std::string h1 = body_of(get(port, "/api/history"));
  ASSERT_TRUE(wait_until([&] { return body_of(get(port, "/api/history")).size() > h1.size() + 4; }));
  EXPECT_EQ(k.stop(SIGTERM), 0);
  EXPECT_EQ(k.stderr_text().find("chmod 600"), std::string::npos);
}
