// Pending updates from a simulated apt upgrade: the count and the security share, apt missing,
// apt hanging past the time-out, and the figures in the metrics document.
#include <gtest/gtest.h>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "agent/sample/prometheus.h"
#include "agent/sample/updates.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

namespace {

const std::string kDir = KOVRA_SOURCE_DIR "/test/agent/sample/fixtures";

}  // namespace

TEST(Updates, CountsInstallsAndSecuritySuites) {
  std::string text;
  ASSERT_TRUE(read_file(kDir + "/apt_upgrade_sim.txt", text));
  UpdateCounts c = parse_apt_simulation(text);
  EXPECT_EQ(c.updates, 8);
  // Debian's oldstable-security and Ubuntu's jammy-security; not a package merely named "security".
  EXPECT_EQ(c.sec_updates, 5);
  UpdateCounts none = parse_apt_simulation("Reading package lists...\n0 upgraded, 0 newly installed.\n");
  EXPECT_EQ(none.updates, 0);
  EXPECT_EQ(none.sec_updates, 0);
}

TEST(Updates, WhereAptIsMissingOrStuckTheCountsAreUnknown) {
  hw::Env env;
  env.root = scratch_dir("noapt");
  EXPECT_EQ(find_apt_get(env), "") << "no apt-get under the root";
  EXPECT_EQ(query_updates(env).updates, -1);
  env.apt_get = "-";
  EXPECT_EQ(query_updates(env).updates, -1);
  env.apt_get = kDir + "/apt-get-hangs";
  env.apt_timeout_ms = 300;
  UpdateCounts stuck = query_updates(env);
  EXPECT_EQ(stuck.updates, -1);
  EXPECT_EQ(stuck.sec_updates, -1);
  env.apt_get = kDir + "/apt-get";
  env.apt_timeout_ms = 10000;
  EXPECT_EQ(query_updates(env).sec_updates, 5);
}

TEST(Updates, InTheDocumentAndMetrics) {
  auto m = make_machine("intel_laptop");
  Config cfg;
  {
    Collector plain(cfg, env_of(m));  // the fixture has no apt-get
    plain.refresh_updates();
    plain.sample(false);
    EXPECT_EQ(member(member(plain.doc, "sys"), "updates"), "-1");
    EXPECT_EQ(member(member(plain.doc, "sys"), "sec_updates"), "-1");
  }
  hw::Env env = env_of(m);
  env.apt_get = kDir + "/apt-get";
  Collector c(cfg, env);
  c.refresh_updates();
  c.sample(false);
  std::string sys = member(c.doc, "sys");
  EXPECT_EQ(member(sys, "updates"), "8");
  EXPECT_EQ(member(sys, "sec_updates"), "5");
  AgentFigures a;
  std::string t = prometheus_metrics(c.held.get(), a);
  EXPECT_NE(t.find("\nkovra_updates_pending{kind=\"security\"} 5\n"), std::string::npos) << t;
}
