/*
 * Checks the text that JsonWriter builds through chained calls. The writer places commas and
 * closing brackets itself, shortens doubles, escapes strings and repairs broken UTF-8. Most tests
 * compare the whole output with a literal, so a change in number format or escaping shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_writer.h"

TEST(JsonWriter, StructureAndCommas) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // end() takes no argument: it closes the innermost open object or array. A raw piece counts as
  // one value, so the key after "plan":[1,2] still gets its comma.
  Case cases[] = {
      {"pairs", JsonWriter().begin_object().kv("a", 1).kv("b", "x").end().text(), R"({"a":1,"b":"x"})"},
      {"empty object", JsonWriter().begin_object().end().text(), "{}"},
      {"nested", JsonWriter().begin_object().key("g").begin_object().kv("i", 0).end().kv("n", 2).end().text(),
       R"({"g":{"i":0},"n":2})"},
      {"array", JsonWriter().begin_array().value(1.5).value(2).value(true).end().text(), "[1.5,2,true]"},
      {"array of objects",
       JsonWriter().begin_array().begin_object().kv("a", 1).end().begin_object().end().end().text(),
       R"([{"a":1},{}])"},
      {"raw after key", JsonWriter().begin_object().key("plan").raw("[1,2]").kv("z", false).end().text(),
       R"({"plan":[1,2],"z":false})"},
      {"raw in array", JsonWriter().begin_array().value(1).raw("{}").end().text(), "[1,{}]"},
      {"top-level value", JsonWriter().value(int64_t{-7}).text(), "-7"},
      {"unsigned", JsonWriter().begin_array().value(uint64_t{18446744073709551615ull}).end().text(),
       "[18446744073709551615]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double v;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles are rounded to two decimals and lose trailing zeros: 99.999 becomes 100.00 and then
  // 100, and -0.001 becomes 0 without a minus sign. 0.125 is an exact tie and goes to the even
  // digit, 0.12. JSON has no NaN or infinity, hence null.
  Case cases[] = {{100, "100"},   {99.999, "100"}, {2.5, "2.5"},     {0.004, "0"},    {-0.001, "0"},
                  {-1.25, "-1.25"}, {12.5, "12.5"}, {3.0, "3"},      {-0.5, "-0.5"},  {NAN, "null"},
                  {inf, "null"},    {-inf, "null"}, {1e20, "100000000000000000000"}, {0.125, "0.12"}};
  for (const auto& c : cases) EXPECT_EQ(JsonWriter().value(c.v).text(), c.want) << c.v;
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(JsonWriter().value("a\tb").text(), "\"a\\tb\"");
  EXPECT_EQ(JsonWriter().value("\x01").text(), "\"\\u0001\"");
  EXPECT_EQ(JsonWriter().value("\x1b\b\f").text(), "\"\\u001b\\u0008\\u000c\"");
  EXPECT_EQ(JsonWriter().value("q\"\\\n\r").text(), "\"q\\\"\\\\\\n\\r\"");
  EXPECT_EQ(JsonWriter().value("é\x7f").text(), "\"é\x7f\"");
  // The explicit length keeps the zero byte in the input; the written text ends before it.
  EXPECT_EQ(JsonWriter().value(std::string("ab\0cd", 5)).text(), "\"ab\"");
  EXPECT_EQ(JsonWriter().begin_object().kv("k\"", "v").end().text(), "{\"k\\\"\":\"v\"}");
}

TEST(JsonWriter, DeepNesting) {
  JsonWriter w;
  const int depth = 500;
  // Each level writes its number first, so the array opened next needs a comma before it.
  for (int i = 0; i < depth; ++i) w.begin_array().value(i);
  for (int i = 0; i < depth; ++i) w.end();
  const std::string& s = w.text();
  EXPECT_EQ(s.substr(0, 8), "[0,[1,[2");
  EXPECT_EQ(s.substr(s.size() - 3), "]]]");
  // Commas only between members: "[k," once per level, none doubled.
  EXPECT_EQ(s.find(",,"), std::string::npos);
  EXPECT_EQ(s.find("[,"), std::string::npos);
}

// Bytes that are not UTF-8 (a process renamed to "\xff\xfe", a file name in Latin-1) become
// U+FFFD, in strings, keys and raw pieces alike, so strict parsers take the document.
TEST(JsonWriter, BrokenUtf8BecomesReplacementCharacters) {
  // U+FFFD as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"stray bytes", "\xff\xfe", r + r},
      {"valid text stays", "ţară €𝄞", "ţară €𝄞"},
      {"Latin-1 letter", "caf\xe9!", "caf" + r + "!"},
      {"overlong slash", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"cut at the end", "a\xe2\x82", "a" + r + r},
      {"continuation byte alone", "\x80x", r + "x"},
  };
  // Each bad byte is replaced on its own, not once per sequence: the three-byte surrogate gives
  // three replacements, and "a" with a cut two-byte rest gives "a" and two.
  for (const Case& c : cases) {
    EXPECT_EQ(JsonWriter().value(c.in).text(), "\"" + c.want + "\"") << c.what;
    EXPECT_EQ(JsonWriter().begin_object().kv(c.in, 1).end().text(), "{\"" + c.want + "\":1}") << c.what;
    // The quotes are part of the raw piece, because raw() adds none itself.
    EXPECT_EQ(JsonWriter().begin_array().raw("\"" + c.in + "\"").end().text(), "[\"" + c.want + "\"]") << c.what;
  }
}
