// The stop temperature: what an absent or unreadable field means, and the accepted range.
#include <gtest/gtest.h>

#include <cmath>

#include "common/stop_temp.h"

TEST(StopTemp, FieldThenClamp) {
  struct Case {
    const char* field;
    double sent;  // the field as read, before the clamp
    double used;
  } cases[] = {{"", 87, 87},      {"nan", 87, 87},   {"80", 80, 80},     {"80.5", 80.5, 80.5}, {"60", 60, 60},
               {"95", 95, 95},    {"59.9", 59.9, 60}, {"96", 96, 95},    {"abc", 0, 60},       {"-5", -5, 60},
               {"inf", INFINITY, 95}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(stop_temp_field(c.field), c.sent) << c.field;
    EXPECT_DOUBLE_EQ(clamp_stop_temp(stop_temp_field(c.field)), c.used) << c.field;
  }
  EXPECT_DOUBLE_EQ(clamp_stop_temp(NAN), 60);
}
