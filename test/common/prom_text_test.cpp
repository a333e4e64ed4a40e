// The Prometheus text writer: family headers, label escaping, values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/prom_text.h"

// A family's header is held back until a sample is really written, so kovra_empty leaves no trace
// in the output.
TEST(PromText, FamiliesAppearWithTheirFirstSampleOnly) {
  PromText p;
  p.family("kovra_empty", "gauge", "Never sampled.");
  p.family("kovra_a_bytes", "gauge", "First.");
  // Must be printed as an integer: as a double it would round up to 18446744073709551616.
  p.sample_u64(UINT64_MAX);
  p.sample(NAN, {{"x", "1"}});       // left out
  p.sample(INFINITY, {{"x", "2"}});  // left out
  // Backslash and newline are escaped in the help text, since a raw newline would end the HELP
  // line early.
  p.family("kovra_b_total", "counter", "Second\\line\nbreak.");
  p.sample(0.5, {{"dev", "sda"}, {"kind", "HDD"}});
  p.sample(-2, {{"dev", "sdb"}, {"kind", ""}});
  EXPECT_EQ(p.out,
            "# HELP kovra_a_bytes First.\n"
            "# TYPE kovra_a_bytes gauge\n"
            "kovra_a_bytes 18446744073709551615\n"
            "# HELP kovra_b_total Second\\\\line\\nbreak.\n"
            "# TYPE kovra_b_total counter\n"
            "kovra_b_total{dev=\"sda\",kind=\"HDD\"} 0.5\n"
            "kovra_b_total{dev=\"sdb\",kind=\"\"} -2\n");
}

// Invalid UTF-8 becomes U+FFFD (EF BF BD), once per rejected byte and not once per broken
// sequence: the three surrogate bytes give three marks.
TEST(PromText, LabelValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
      {"Placă video", "Placă video"},               // valid UTF-8 stays
      {"bad\xff", "bad\xEF\xBF\xBD"},               // a stray byte
      {"\xC3", "\xEF\xBF\xBD"},                     // a sequence cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // an overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},     // four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(prom_label_value(c.in), c.want) << c.in;
}

// The text must read back as the same double. Six significant digits would turn the first value
// into 1.79743e+09.
TEST(PromText, ValuesRoundTrip) {
  PromText p;
  p.family("kovra_v", "gauge", "v");
  p.sample(1797428719.207959);
  p.sample(3.088687654320974e-05, {{"k", "a"}});
  p.sample(25275904000.0, {{"k", "b"}});
  // The newline and the space around the name match only the sample line, not HELP or TYPE; + 1
  // then drops the newline.
  EXPECT_EQ(p.out.substr(p.out.find("\nkovra_v ") + 1),
            "kovra_v 1797428719.207959\nkovra_v{k=\"a\"} 3.088687654320974e-05\nkovra_v{k=\"b\"} 25275904000\n");
}
