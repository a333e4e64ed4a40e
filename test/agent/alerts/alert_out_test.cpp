// What each channel makes of an alert, and which alerts go out at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/alerts/alert_out.h"

namespace {
AlertOut make(const std::string& level, bool resolved = false, const std::string& source = "") {
  AlertOut a;
  a.id = 9;
  a.level = level;
  a.kind = "ram";
  a.text = "RAM aproape terminat.";
  a.host = "pc";
  a.agent = "PC";
  a.time = 100;
  a.resolved = resolved;
  a.resolved_text = resolved ? "RAM-ul s-a eliberat." : "";
  a.source = source;
  return a;
}
}  // namespace

TEST(AlertOut, WhichAlertsGoOut) {
  struct Case {
    const char* name;
    AlertLevel min;
    bool resolved_on, peers_on;
    AlertOut a;
    bool out;
  } cases[] = {
      {"warn at default", AlertLevel::warn, true, false, make("warn"), true},
      {"info at default", AlertLevel::warn, true, false, make("info"), false},
      {"info when info asked", AlertLevel::info, true, false, make("info"), true},
      {"warn when critical only", AlertLevel::crit, true, false, make("warn"), false},
      {"crit when critical only", AlertLevel::crit, true, false, make("crit"), true},
      {"resolved, on", AlertLevel::warn, true, false, make("crit", true), true},
      {"resolved, off", AlertLevel::warn, false, false, make("crit", true), false},
      {"peer's alert, off", AlertLevel::warn, true, false, make("crit", false, "Birou"), false},
      {"peer's alert, on", AlertLevel::warn, true, true, make("crit", false, "Birou"), true},
      {"peer's info, on", AlertLevel::warn, true, true, make("info", false, "Birou"), false},
  };
  for (const Case& c : cases) {
    AlertOutConfig cfg;
    cfg.min_level = c.min;
    cfg.resolved = c.resolved_on;
    cfg.peers = c.peers_on;
    EXPECT_EQ(alert_goes_out(cfg, c.a), c.out) << c.name;
  }
}

TEST(AlertOut, ResolvedDocumentAndPush) {
  AlertOut a = make("crit", true);
  EXPECT_EQ(webhook_json(a),
            "{\"id\":9,\"level\":\"crit\",\"kind\":\"ram\",\"text\":\"RAM aproape terminat.\",\"host\":\"pc\","
            "\"agent\":\"PC\",\"time\":100,\"state\":\"resolved\",\"resolved_text\":\"RAM-ul s-a eliberat.\"}");
  PushMessage m = push_message(a);
  EXPECT_EQ(m.body, "RAM-ul s-a eliberat.\n(RAM aproape terminat.)");
  EXPECT_EQ(m.headers[1], "Priority: 3");
  EXPECT_EQ(m.headers[2], "Tags: white_check_mark,kovra");
}

TEST(AlertOut, PushPriorityByLevelAndHeadersStayOneLine) {
  EXPECT_EQ(push_message(make("warn")).headers[1], "Priority: 4");
  EXPECT_EQ(push_message(make("info")).headers[1], "Priority: 3");
  EXPECT_EQ(push_message(make("info")).headers[0], "Title: PC: info");
  AlertOut a = make("info");
  a.agent = "PC\r\nX-Evil: 1";
  EXPECT_EQ(push_message(a).headers[0], "Title: PC  X-Evil: 1: info");
}

TEST(AlertOut, CommandEnvironmentReplacesInheritedAlertVariables) {
  std::vector<std::string> env = command_env(make("warn"), {"PATH=/bin", "KOVRA_ALERT_TEXT=old", "HOME=/h"});
  EXPECT_EQ(env[0], "PATH=/bin");
  EXPECT_EQ(env[1], "HOME=/h");
  EXPECT_EQ(std::count(env.begin(), env.end(), "KOVRA_ALERT_TEXT=RAM aproape terminat."), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "KOVRA_ALERT_TEXT=old"), 0);
  EXPECT_EQ(command_args(make("warn")),
            (std::vector<std::string>{"9", "warn", "ram", "RAM aproape terminat.", "pc", "PC", "100", "raised"}));
}
