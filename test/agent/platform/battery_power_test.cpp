// Battery health and power from /sys/class/power_supply for batteries that report charge (µAh) and
// current (µA) instead of energy and power: health from the full and design charges, power as
// current × voltage; and what the metrics document carries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

TEST(BatteryPower, ChargeAndCurrentBattery) {
  auto l = make_machine("intel_laptop");
  const std::string b = "/sys/class/power_supply/BAT0/";
  for (const char* f : {"energy_full", "energy_full_design", "energy_now", "power_now"})
    ::unlink((l->root + b + f).c_str());
  put(*l, b + "charge_full", "3600000");         // µAh
  put(*l, b + "charge_full_design", "4800000");
  put(*l, b + "charge_now", "1800000");
  put(*l, b + "current_now", "-1500000");        // µA; some drivers sign the discharge current
  put(*l, b + "voltage_now", "12000000");        // µV
  std::vector<hw::Battery> got = hw::batteries(env_of(l));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_DOUBLE_EQ(got[0].health, 75);
  EXPECT_DOUBLE_EQ(got[0].power_w, 18);
  // Without the design capacity there is no health figure; without voltage no power.
  ::unlink((l->root + b + "charge_full_design").c_str());
  ::unlink((l->root + b + "voltage_now").c_str());
  got = hw::batteries(env_of(l));
  EXPECT_TRUE(std::isnan(got[0].health));
  EXPECT_TRUE(std::isnan(got[0].power_w));
}

TEST(BatteryPower, InTheDocument) {
  auto l = make_machine("intel_laptop");  // energy_full 45 Wh of 50 Wh design, power_now 7.5 W
  Config cfg;
  Collector c(cfg, env_of(l));
  c.sample(false);
  std::vector<std::string> bats = items(member(c.doc, "battery"));
  ASSERT_EQ(bats.size(), 1u);
  EXPECT_EQ(member(bats[0], "health"), "90");
  EXPECT_EQ(member(bats[0], "power_w"), "7.5");
}
