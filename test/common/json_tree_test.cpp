/*
 * Checks that json_parse builds a tree that get() and at() can walk, and that broken text gives
 * false together with an error message.
 */
#include <gtest/gtest.h>

#include "common/json_tree.h"

TEST(JsonTree, ReadsNestedValues) {
  JsonNode n;
  std::string err;
  ASSERT_TRUE(json_parse(R"( {"a":{"b":[1,2.5,-3e2]},"s":"x\"\u00e9\ud83d\ude00","t":true,"n":null} )", n, err)) << err;
  const JsonNode* b = n.at({"a", "b"});
  ASSERT_TRUE(b);
  ASSERT_EQ(b->items.size(), 3u);
  EXPECT_DOUBLE_EQ(b->items[2].num, -300);
  EXPECT_EQ(n.get("s")->str, "x\"é😀");
  EXPECT_TRUE(n.get("t")->b);
  EXPECT_EQ(n.get("n")->type, JsonNode::Type::null);
  // A missing step in the path gives nullptr, not an error.
  EXPECT_EQ(n.at({"a", "zz"}), nullptr);
  EXPECT_DOUBLE_EQ(json_num_at(n, {"a", "b"}, 7), 7) << "an array is not a number";
}

TEST(JsonTree, RefusesBrokenText) {
  std::string deep(100, '[');
  for (const std::string& bad : std::vector<std::string>{"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "tru", "\"a\nb\"",
                                                         "{\"a\" 1}", deep}) {
    JsonNode n;
    std::string err;
    EXPECT_FALSE(json_parse(bad, n, err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}
