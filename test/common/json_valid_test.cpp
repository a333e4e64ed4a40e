/*
 * Checks a strict yes-or-no validator: the text must be exactly one JSON object with nothing but
 * white space around it, and nesting has a limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json_valid.h"

namespace {

TEST(JsonValid, Objects) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\":1} ", true},
      {"{\"t\":1.5e-3,\"s\":\"x\\\"y\\u00e9\",\"n\":null,\"b\":[true,false,{\"c\":-0}]}", true},
      {"{\"msg\":\"șir cu diacritice\"}", true},
      {"{\"a\":1", false},
      {"{\"torn\":\"li{\"t\":1}", false},
      {"{\"a\":1}{\"b\":2}", false},
      {"[1,2]", false},
      {"{\"a\":01}", false},
      {"{\"a\":1.}", false},
      {"{\"a\":.5}", false},
      {"{\"a\":\"tab\there\"}", false},
      {"{\"a\":\"\\x\"}", false},
      {"{\"a\":\"\\u12\"}", false},
      {"{a:1}", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":tru}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_object_valid(c.text), c.ok) << c.text;
}

TEST(JsonValid, DeepNestingIsRefusedNotOverflowed) {
  // A parser that recursed once per bracket without a limit could run out of stack here.
  std::string deep = "{\"a\":";
  for (int i = 0; i < 100000; ++i) deep += "[";
  EXPECT_FALSE(json_object_valid(deep));
  // The 60 arrays inside the object must still pass, so a lower limit would break this case.
  std::string ok = "{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}";
  EXPECT_TRUE(json_object_valid(ok));
}

}  // namespace
