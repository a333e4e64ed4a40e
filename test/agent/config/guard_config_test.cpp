/*
 * Exercises the guard settings through their text form: apply_guard_key parses a key and value
 * into a GuardConfig, and guard_key_value prints the stored setting back. The key tests start from
 * a default-built config, so the built-in defaults are part of what they check. The limits-file
 * tests pair a changed config with an untouched base, since only settings that differ from the
 * base are written; loading then lays those lines over another default config.
 */
#include <gtest/gtest.h>

#include "agent/config/guard_config.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

// Each case: key, value, accepted, and the value text read back when accepted.
struct KeyCase {
  const char* key;
  const char* value;
  bool ok;
  // Left as "" in the refused rows, where the test compares with the value held before the call
  // instead.
  const char* readback;
};

// The rows sit on both sides of each limit: 40 and 110 pass for pause_cpu_temp while 39.9 and
// 110.1 do not. Whole-number keys drop a fraction, so 12.9 reads back as 12, but the range is
// checked before that: 3600.5 is refused although it would have been cut to an accepted 3600.
// Switch words are matched in lower case, and trailing characters, even one space, make a number
// invalid.
TEST(GuardKeys, ParserTable) {
  const KeyCase cases[] = {
      {"pause_cpu_temp", "auto", true, "auto"},
      {"pause_cpu_temp", "", true, "auto"},
      {"pause_cpu_temp", "85", true, "85"},
      {"pause_cpu_temp", "40", true, "40"},
      {"pause_cpu_temp", "110", true, "110"},
      {"pause_cpu_temp", "39.9", false, ""},
      {"pause_cpu_temp", "110.1", false, ""},
      {"pause_cpu_temp", "85a", false, ""},
      {"pause_cpu_temp", "85 ", false, ""},
      {"pause_cpu_temp", "nan", false, ""},
      {"pause_cpu_temp", "inf", false, ""},
      {"pause_gpu_temp", "auto", false, ""},
      {"pause_gpu_temp", "", false, ""},
      {"pause_gpu_temp", "87.5", true, "87.5"},
      {"pause_disk_temp", "30", true, "30"},
      {"pause_disk_temp", "29", false, ""},
      {"pause_after_s", "0", false, ""},
      {"pause_after_s", "3600", true, "3600"},
      {"pause_after_s", "12.9", true, "12"},
      {"pause_after_s", "3600.5", false, ""},
      {"resume_after_s", "4", false, ""},
      {"resume_after_s", "5", true, "5"},
      {"notify", "da", true, "on"},
      {"notify", "nu", true, "off"},
      {"notify", "Da", false, ""},
      {"notify", "TRUE", false, ""},
      {"guard", "off", true, "off"},
      {"guard", "1", true, "on"},
      {"guard", "yes", true, "on"},
      {"guard", "0", true, "off"},
      {"guard", "false", true, "off"},
      {"throttle", "on", true, "on"},
      {"throttle", "ON", false, ""},
      {"throttle", "maybe", false, ""},
      {"throttle_temp", "auto", true, "auto"},
      {"throttle_release", "105", true, "105"},
      {"throttle_release", "106", false, ""},
      {"stop_action", "kill", true, "kill"},
      {"stop_action", "auto", false, ""},
      {"stop_cpu_temp", "115", true, "115"},
      {"stop_gpu_temp", "116", false, ""},
      {"stop_disk_temp", "100", true, "100"},
      {"stop_after_s", "1", true, "1"},
      {"slow_pct", "9", false, ""},
      {"slow_pct", "90", true, "90"},
      {"ram_alert_pct", "0", true, "0"},
      {"ram_alert_pct", "50.5", false, ""},
      {"disk_full_pct", "49.9", false, ""},
      {"disk_full_pct", "100", true, "100"},
      {"stop_cpu_on", "off", true, "off"},
      {"nope", "1", false, ""},
      {"Guard", "on", false, ""},
  };
  for (const KeyCase& c : cases) {
    // A new config for each row keeps an accepted value from leaking into the next row's starting
    // point.
    GuardConfig g;
    // Taken before the call because a refused value must leave the old setting in place, not reset
    // or half-change it.
    std::string before = guard_key_value(g, c.key);
    EXPECT_EQ(apply_guard_key(g, c.key, c.value), c.ok) << c.key << " = '" << c.value << "'";
    std::string after = guard_key_value(g, c.key);
    if (c.ok)
      EXPECT_EQ(after, c.readback) << c.key << " = '" << c.value << "'";
    else
      EXPECT_EQ(after, before) << "refused value changed " << c.key;
  }
}

TEST(GuardKeys, ConfOnlyKeys) {
  GuardConfig g;
  EXPECT_EQ(g.pause_slices, (std::vector<std::string>{"research.slice"}));
  // List items are trimmed and blank ones dropped, so the space between two commas and the
  // trailing comma add nothing and two names remain.
  EXPECT_TRUE(apply_guard_key(g, "pause_slices", " a.slice , ,b.slice,"));
  EXPECT_EQ(g.pause_slices, (std::vector<std::string>{"a.slice", "b.slice"}));
  EXPECT_TRUE(apply_guard_key(g, "pause_slices", "c"));
  EXPECT_EQ(g.pause_slices, (std::vector<std::string>{"c"}));  // replaced
  EXPECT_TRUE(apply_guard_key(g, "protect", "x,y"));
  EXPECT_TRUE(apply_guard_key(g, "protect", "z"));
  EXPECT_EQ(g.protect, (std::vector<std::string>{"x", "y", "z"}));  // accumulated
  EXPECT_TRUE(apply_guard_key(g, "heavy_cpu", "10000"));
  EXPECT_FALSE(apply_guard_key(g, "heavy_cpu", "0.5"));
  // 40 is still inside the allowed range and 41 is outside it; the pair for alert_keep_days below
  // likewise shows that zero days is refused.
  EXPECT_TRUE(apply_guard_key(g, "resume_margin", "40"));
  EXPECT_FALSE(apply_guard_key(g, "resume_margin", "41"));
  EXPECT_TRUE(apply_guard_key(g, "alert_keep_days", "365"));
  EXPECT_FALSE(apply_guard_key(g, "alert_keep_days", "0"));
  EXPECT_TRUE(apply_guard_key(g, "pause_heavy", "nu"));
  EXPECT_FALSE(g.pause_heavy);
  // Not editable from the page, so no value text.
  EXPECT_EQ(guard_key_value(g, "protect"), "");
  EXPECT_EQ(guard_key_value(g, "alert_keep_days"), "");
}

TEST(GuardKeys, DefaultsAsText) {
  GuardConfig g;
  // Matched to kEditableKeys by position, so adding, removing or moving a key there needs the same
  // change here.
  const char* want[] = {"on",  "auto", "auto", "auto", "on",  "auto", "on",   "88", "on",
                        "80",  "30",   "60",   "on",   "slow", "on",  "auto", "on", "91",
                        "on",  "83",   "10",   "50",   "5",    "97",  "on"};
  // Fatal on purpose: the loop below indexes both arrays up to 25 and must not run if the number
  // of keys has changed.
  ASSERT_EQ(std::size(kEditableKeys), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(guard_key_value(g, kEditableKeys[i]), want[i]) << kEditableKeys[i];
  EXPECT_FALSE(is_editable_key("protect"));
  EXPECT_TRUE(is_editable_key("notify"));
}

TEST(LimitsFile, OnlyOverridesAreWritten) {
  GuardConfig base, cur;
  const std::string head =
      "# Limite schimbate din aplicația Kovra (suprascriu kovra.conf). Șterge fișierul ca să revii.\n";
  EXPECT_EQ(limits_text(cur, base), head);
  apply_guard_key(cur, "pause_gpu_temp", "85");
  apply_guard_key(cur, "guard", "off");
  apply_guard_key(cur, "protect", "ignored.slice");  // not editable: never written
  // guard comes out first although it was set second, so the file's order does not depend on the
  // order of the calls.
  EXPECT_EQ(limits_text(cur, base), head + "guard = off\npause_gpu_temp = 85\n");
  // Putting both values back to their defaults makes their lines vanish: a setting counts as an
  // override by comparison with base, not because it was once changed.
  apply_guard_key(cur, "pause_gpu_temp", "88");
  apply_guard_key(cur, "guard", "on");
  EXPECT_EQ(limits_text(cur, base), head);
}

TEST(LimitsFile, SaveAndLoadRoundTrip) {
  TempDir d;
  GuardConfig base, cur;
  apply_guard_key(cur, "stop_action", "kill");
  apply_guard_key(cur, "pause_cpu_temp", "92.5");
  apply_guard_key(cur, "notify", "off");
  // An empty string means the save succeeded; without a written file the comparison below would
  // say nothing.
  ASSERT_EQ(save_limits_file(d.file("limits.conf"), cur, base), "");
  GuardConfig loaded;
  load_limits_file(loaded, d.file("limits.conf"));
  // Goes through all editable keys, not just the three that were changed, so a setting left out of
  // the file must also come back equal, from the defaults.
  for (const char* k : kEditableKeys) EXPECT_EQ(guard_key_value(loaded, k), guard_key_value(cur, k)) << k;
}

TEST(LimitsFile, HandEditedLines) {
  GuardConfig g;
  // One text holds a blank line, a comment, padding with a carriage return, a line without "=", a
  // value out of range and a last line with no line break. A bad line is skipped without stopping
  // the ones after it, which is why alert_keep_days and protect are still set.
  apply_limits_text(g,
                    "\n# comment\n  pause_after_s=45  \r\nbroken line\npause_gpu_temp = 500\nalert_keep_days = 9\n"
                    "protect = a");
  EXPECT_EQ(g.pause_after_s, 45);
  EXPECT_DOUBLE_EQ(g.pause_gpu_temp, 88);  // refused, silently
  EXPECT_EQ(g.alert_keep_days, 9);         // any guard key is accepted here
  EXPECT_EQ(g.protect, (std::vector<std::string>{"a"}));
}

}  // namespace
