// /metrics carries the space still available per file system, so a dashboard shows use as df does:
// on a file system with a large reserve for root, used / size understates it.
#include <gtest/gtest.h>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "agent/sample/prometheus.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

TEST(FilesystemAvail, AvailableBytesBesideSizeAndUsed) {
  auto m = make_machine("amd_desktop");
  m->fs["/"] = {1000, 90};  // 100 bytes free to users, 810 kept for root
  m->fs_avail["/"] = 100;
  Config cfg;
  Collector c(cfg, env_of(m));
  c.sample(false);
  AgentFigures a;
  std::string t = prometheus_metrics(c.held.get(), a);
  size_t at = t.find("\nkovra_filesystem_avail_bytes{mountpoint=\"/\",");
  ASSERT_NE(at, std::string::npos) << t;
  std::string line = t.substr(at + 1, t.find('\n', at + 1) - at - 1);
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), "100") << line;
  // The document's own percentage follows the same rule: 90 / (90 + 100), not 90 / 1000.
  for (const std::string& d : items(member(c.doc, "disks")))
    for (const std::string& f : items(member(d, "fs")))
      if (member(f, "mount") == "\"/\"") {
        EXPECT_EQ(member(f, "pct"), "47.37");
      }
}
