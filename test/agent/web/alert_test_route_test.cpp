// POST /api/alerts/test's answer: no channel, one test at a time, and each channel's result.
#include <gtest/gtest.h>

#include "agent/alerts/outbound.h"
#include "agent/web/agent_state.h"
#include "agent/web/api_routes.h"
#include "test/agent/alerts/receiver.h"
#include "test/agent/web/agent_server.h"
#include "test/support/raw_http.h"

// Calls alert_test_answer directly on an AgentState, first without a sender, then with the busy
// flag set, then with a webhook that answers and a command that does not exist. The second test
// goes through a running AgentServer to compare how long two relayed routes wait for a slow peer.
TEST(AlertTestRoute, NoChannelOneAtATimeAndEachChannelsResult) {
  AgentState st;
  EXPECT_EQ(alert_test_answer(st).rfind("{\"ok\":false,\"error\":\"Niciun canal de alertă configurat", 0), 0u);

  Receiver hook([](const std::string&) { return Reply{}; });
  AlertOutConfig cfg;
  cfg.webhooks.push_back({hook.url("/h/S3CRET-PATH"), {}});
  cfg.commands.push_back("/nonexistent/kovra-test-program");
  st.sender = make_alert_sender(cfg, "");
  st.host_name = "pc";
  st.agent_name = "PC";

  // Set by hand to act as a test in progress; the refusal must come before anything is sent.
  st.alert_test_busy = true;
  EXPECT_EQ(alert_test_answer(st), "{\"ok\":false,\"error\":\"O probă e deja în curs.\",\"results\":[]}");
  EXPECT_EQ(hook.requests().size(), 0u);
  st.alert_test_busy = false;

  // One failed channel makes the overall ok false although the webhook succeeded, and the
  // per-channel results tell them apart.
  std::string got = alert_test_answer(st);
  EXPECT_FALSE(st.alert_test_busy);
  EXPECT_EQ(got.rfind("{\"ok\":false,\"error\":\"\",\"results\":[{\"label\":\"webhook 1\",\"kind\":\"webhook\",\"target\":\"" +
                          std::string("http://127.0.0.1:") + std::to_string(hook.port()) + "/***\",\"ok\":true",
                      0),
            0u)
      << got;
  EXPECT_NE(got.find("{\"label\":\"command 1\",\"kind\":\"command\",\"target\":\"/nonexistent/kovra-test-program\","
                     "\"ok\":false,\"error\":\"program not found or not executable\""),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("S3CRET"), std::string::npos);
  ASSERT_EQ(hook.requests().size(), 1u);
  EXPECT_NE(request_body(hook.requests()[0]).find("\"kind\":\"test\""), std::string::npos);
  // hook is destroyed before st, so the sender is stopped while its receiver still exists.
  st.sender->stop();
}

// A peer's test waits for its channels' answers: the relay gives it longer than other relays,
// which still give up at their usual 1.5 s.
TEST(AlertTestRoute, RelayToAPeerWaitsForItsTest) {
  // The delay of 2500 ms lies beyond the usual limit, and both requests meet the same delay, so
  // the route alone decides between 200 and 502.
  Receiver peer([](const std::string&) { return Reply{200, "", "{\"ok\":true}", 2500}; });
  AgentServer a;
  a.cfg.peers = {{"sus", "http://127.0.0.1:" + std::to_string(peer.port())}};
  a.start();
  std::string test = a.post("/peer/1/api/alerts/test");
  EXPECT_EQ(status_of(test), 200) << test;
  EXPECT_EQ(body_of(test), "{\"ok\":true}");
  EXPECT_EQ(status_of(a.get("/peer/1/api/alerts")), 502);
}
