// /metrics from a collector over a fixture machine: the figures, their units, and promtool's check.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "agent/sample/collector.h"
#include "agent/sample/collector_state.h"
#include "agent/config/config.h"
#include "agent/sample/prometheus.h"
#include "common/text.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/support/promtool.h"

namespace {

// Turns a fixture machine with known counters into exposition text and checks exact lines, then
// lets promtool judge the whole. desktop_text samples the same collector twice, because rates need
// two readings, and has_line looks for complete lines in the result. The other tests cover the
// text without any sample, and compare the names used by the dashboard with the string literals in
// the exporter's source.
const char* kStat1 =
    "cpu0 100 0 100 800 0 0 0 0\ncpu1 100 0 100 800 0 0 0 0\ncpu2 100 0 100 800 0 0 0 0\ncpu3 100 0 100 800 0 0 0 0\n";
// Steps from kStat1 are 100 ticks per thread. Busy shares are 50/100, 100/100, 0/100 and 25/100,
// so the overall ratio is (0.5 + 1 + 0 + 0.25) / 4 = 0.4375.
const char* kStat2 =
    "cpu0 150 0 100 850 0 0 0 0\ncpu1 150 0 150 800 0 0 0 0\ncpu2 100 0 100 900 0 0 0 0\ncpu3 125 0 100 875 0 0 0 0\n";

// The amd_desktop machine sampled twice, two seconds apart, with known counter steps.
std::string desktop_text(const AgentFigures& a) {
  auto m = make_machine("amd_desktop");
  m->fs["/"] = {1000, 250};
  Config cfg;
  cfg.currency = "lei";
  cfg.price_kwh = 1.5;
  Collector c(cfg, env_of(m));
  put(*m, "/proc/stat", kStat1);
  c.sample(false);
  put(*m, "/proc/stat", kStat2);
  // The expected 1000 and 200 bytes per second over two seconds mean steps of 2000 received and
  // 400 sent. The totals are above 32 bits on the receive side, which must survive unrounded.
  put(*m, "/proc/net/dev", "h1\nh2\nenp5s0: 5000002000 0 0 0 0 0 0 0 300000400 0 0 0 0 0 0 0\n");
  // Sectors count 512 bytes: 84000 read sectors are 43008000 bytes. The busy time is in
  // milliseconds, so 2500 becomes 2.5 s.
  put(*m, "/proc/diskstats", "8 0 sda 1100 0 84000 0 2050 0 164000 0 0 2500 0\n");
  // Microjoules: 65 W for two seconds is a step of 130000000.
  put(*m, "/sys/class/powercap/intel-rapl:0/energy_uj", "131000000");
  // Both clocks move together, before the second sample, because the expected rates divide by
  // these two seconds.
  m->steady += 2;
  m->wall += 2;
  c.sample(false);
  EXPECT_TRUE(c.held);
  return prometheus_metrics(c.held.get(), a);
}

// The newline put in front lets the first line match too. Matching whole lines keeps a wanted
// value of 0.5 from being satisfied by 0.51.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(Prometheus, FiguresInBaseUnits) {
  AgentFigures a;
  a.version = "9.9";
  a.unacked_warn = 2;
  a.has_guard = true;
  a.guard_enabled = true;
  // 1 is up, 0 is down and -1 is not polled yet.
  a.peers = {{"sus", 1}, {"jos", 0}, {"nou", -1}};
  std::string t = desktop_text(a);
  const char* want[] = {
      "kovra_agent_info{version=\"9.9\",name=\"ryzen\"} 1",
      "kovra_alerts_unacknowledged{level=\"info\"} 0",
      "kovra_alerts_unacknowledged{level=\"warn\"} 2",
      "kovra_guard_enabled 1",
      "kovra_guard_tripped 0",
      "kovra_peer_up{peer=\"sus\"} 1",
      "kovra_peer_up{peer=\"jos\"} 0",
      "kovra_cpu_usage_ratio 0.4375",
      "kovra_cpu_thread_usage_ratio{cpu=\"0\"} 0.5",
      "kovra_cpu_thread_usage_ratio{cpu=\"1\"} 1",
      "kovra_cpu_power_watts 65",
      "kovra_network_receive_bytes_total{interface=\"enp5s0\"} 5000002000",
      "kovra_network_receive_bytes_per_second{interface=\"enp5s0\"} 1000",
      "kovra_network_transmit_bytes_per_second{interface=\"enp5s0\"} 200",
      "kovra_disk_read_bytes_total{device=\"sda\"} 43008000",
      "kovra_disk_read_bytes_per_second{device=\"sda\"} 1024000",
      "kovra_disk_busy_ratio{device=\"sda\"} 0.5",
      "kovra_disk_io_time_seconds_total{device=\"sda\"} 2.5",
      "kovra_memory_usage_ratio 0.25",
      "# TYPE kovra_disk_read_bytes_total counter",
      "# TYPE kovra_network_transmit_bytes_total counter",
      "# TYPE kovra_memory_total_bytes gauge",
  };
  for (const char* w : want) EXPECT_TRUE(has_line(t, w)) << w << "\n" << t;
  // This searches the whole text, so no other label or help text may contain these three letters.
  EXPECT_EQ(t.find("nou"), std::string::npos) << "a peer not polled yet has no value";
  EXPECT_NE(t.find("\nkovra_filesystem_size_bytes{mountpoint=\"/\","), std::string::npos);
  EXPECT_NE(t.find("\nkovra_energy_today_joules "), std::string::npos);
  EXPECT_NE(t.find("\nkovra_energy_today_cost{currency=\"lei\"} "), std::string::npos);
  EXPECT_EQ(t.find("NaN"), std::string::npos);
  std::string verdict;
  // -1 means promtool could not be run, which is kept apart from a verdict on the text.
  int status = promtool_check(t, verdict);
  ASSERT_NE(status, -1) << "promtool is not installed (scripts/deps.sh installs it)";
  EXPECT_EQ(status, 0) << verdict << "\n" << t;
}

// A null state stands for an agent that has not sampled yet: its alerts are reported, machine
// figures are left out instead of written as zero.
TEST(Prometheus, BeforeTheFirstSampleOnlyTheAgentsOwnFigures) {
  AgentFigures a;
  a.version = "1";
  a.unacked_crit = 1;
  std::string t = prometheus_metrics(nullptr, a);
  EXPECT_TRUE(has_line(t, "kovra_alerts_unacknowledged{level=\"crit\"} 1")) << t;
  EXPECT_EQ(t.find("kovra_guard"), std::string::npos) << "no guard, no guard figures";
  EXPECT_EQ(t.find("kovra_cpu"), std::string::npos);
  std::string verdict;
  int status = promtool_check(t, verdict);
  ASSERT_NE(status, -1) << "promtool is not installed (scripts/deps.sh installs it)";
  EXPECT_EQ(status, 0) << verdict << "\n" << t;
}

// Every series the Grafana dashboard asks for is one /metrics writes, so a renamed family cannot
// leave the dashboard's panels empty unnoticed.
TEST(Prometheus, DashboardAsksOnlyForSeriesTheAgentWrites) {
  std::string dash, source;
  ASSERT_TRUE(read_file(KOVRA_SOURCE_DIR "/contrib/grafana/kovra-dashboard.json", dash));
  ASSERT_TRUE(read_file(KOVRA_SOURCE_DIR "/agent/sample/prometheus.cpp", source));
  size_t names = 0;
  for (size_t at = dash.find("kovra_"); at != std::string::npos; at = dash.find("kovra_", at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(dash[at - 1])) || dash[at - 1] == '_' || dash[at - 1] == '-'))
      continue;  // inside another word ("kovra-agent" uid)
    // A name ends at the first character that is not a lowercase letter or underscore, such as the
    // brace before labels. A family name with a digit would be cut short here.
    size_t end = at;
    while (end < dash.size() && (std::islower(static_cast<unsigned char>(dash[end])) || dash[end] == '_')) ++end;
    std::string name = dash.substr(at, end - at);
    ++names;
    // The quotes demand the full name as one literal, so a longer family does not vouch for a
    // shorter one, and a name joined from pieces would fail.
    EXPECT_NE(source.find("\"" + name + "\""), std::string::npos) << name;
  }
  // Counts uses, repeats included, so that a dashboard where the search finds nothing cannot pass.
  EXPECT_GT(names, 20u);
}
