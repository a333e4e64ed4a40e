/*
 * Pins down how values are picked out of a JSON line by key, also when the line is cut short. A
 * number that is missing or of another type gives the caller's default, and strings and maps come
 * back empty. Strings and count maps keep what was read before a cut, while json_object_members
 * gives nothing unless the object is complete.
 */
#include <gtest/gtest.h>

#include "common/json_scan.h"

TEST(JsonScan, Number) {
  struct Case {
    const char* line;
    const char* key;
    double want;
  };
  // Keys match whole and by case, at any depth, and the first match wins: {"a":{"t":5},"t":7}
  // gives 5 for "t".
  Case cases[] = {
      {R"({"ev":"bad","sm":12,"n":3})", "sm", 12},
      {R"({"ev":"bad","sm":12,"n":3})", "x", -1},
      {R"({"sm":"12"})", "sm", -1},
      {R"({"a":{"t":5},"t":7})", "t", 5},
      {R"({"at":3,"t":4})", "t", 4},
      {R"({"v":true})", "v", -1},
      {R"({"v":null})", "v", -1},
      {R"({"v":-2.5e3})", "v", -2500},
      {R"({"SM":1})", "sm", -1},
      {R"({"v":)", "v", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.line, c.key, -1), c.want) << c.line << " " << c.key;
}

TEST(JsonScan, String) {
  EXPECT_EQ(json_string(R"({"name":"a \"b\" c"})", "name"), "a \"b\" c");
  EXPECT_EQ(json_string(R"({"name":5})", "name"), "");
  EXPECT_EQ(json_string(R"({"x":"1"})", "name"), "");
  // An escape only loses its backslash, so \n becomes the letter n and not a line break.
  EXPECT_EQ(json_string(R"({"p":"a\\b\n"})", "p"), "a\\bn");
  EXPECT_EQ(json_string(R"({"p":"open)", "p"), "open");
  EXPECT_EQ(json_string("{\"p\":\"end\\", "p"), "end\\");
  EXPECT_EQ(json_string(R"({"Ev":"x","ev":"y"})", "ev"), "y");
}

TEST(JsonScan, CountMap) {
  using M = std::map<int32_t, uint64_t>;
  // A repeated key adds up: 2 + 4 gives 6 for key 3.
  EXPECT_EQ(json_count_map(R"({"bad":{"3":2,"17":1,"3":4}})", "bad"), (M{{3, 6}, {17, 1}}));
  EXPECT_EQ(json_count_map(R"({"bad":{}})", "bad"), M{});
  EXPECT_EQ(json_count_map(R"({"ok":1})", "bad"), M{});
  EXPECT_EQ(json_count_map(R"({"bad":{"x":5}})", "bad"), (M{{0, 5}}));
  // Cut after the colon, key 4 is kept with count 0; cut inside the key, as in the next case, it
  // is dropped.
  EXPECT_EQ(json_count_map(R"({"bad":{"-1":2,"4":)", "bad"), (M{{-1, 2}, {4, 0}}));
  EXPECT_EQ(json_count_map(R"({"bad":{"2":1,"5)", "bad"), (M{{2, 1}}));
}

TEST(JsonScan, ObjectMembers) {
  using M = std::vector<std::pair<std::string, std::string_view>>;
  std::string line =
      R"({"ev":"summary","bad_sms":{"3":{"mismatch":5,"crash":0,"first_step":"a}b\"c"},"12":{"crash":2,"l":[1,{"x":2}]}},"x":1})";
  M m = json_object_members(line, "bad_sms");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "3");
  // The brace and the escaped quote inside the string must not end the member early.
  EXPECT_EQ(m[0].second, R"({"mismatch":5,"crash":0,"first_step":"a}b\"c"})");
  EXPECT_EQ(m[1].first, "12");
  EXPECT_EQ(m[1].second, R"({"crash":2,"l":[1,{"x":2}]})");
  EXPECT_EQ(json_object_members(R"({"a":{}})", "a"), M{});
  EXPECT_EQ(json_object_members(R"({"a":{"k":1, "j":"v"}})", "a"), (M{{"k", "1"}, {"j", "\"v\""}}));
  // Absent, not an object, or cut short: nothing.
  for (const char* bad : {R"({"b":{"k":1}})", R"({"a":[1]})", R"({"a":{"k":{"x":1})", R"({"a":{"k":"open)", R"({"a":{k:1}})"})
    EXPECT_EQ(json_object_members(bad, "a"), M{}) << bad;
}
