// A small JSON reader that builds a tree, for the few outside documents read whole (smartctl's
// answer) where searching for a quoted key would find the wrong one of several nested fields.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonNode {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool b = false;
  double num = 0;
  std::string str;                                        // string value
  std::vector<JsonNode> items;                            // array items
  std::vector<std::pair<std::string, JsonNode>> members;  // object members, in order

  // Member `key` of an object; null when this is not an object or it has no such member.
  const JsonNode* get(std::string_view key) const;
  // Follows object members one key after another: at({"a", "b"}) is get("a")->get("b").
  const JsonNode* at(std::initializer_list<std::string_view> path) const;
  bool is_number() const { return type == Type::number; }
};

// Parses one JSON value (white space around it allowed), nested at most 64 deep. False with a
// reason in `error` when the text is not exactly one well-formed value.
bool json_parse(std::string_view text, JsonNode& out, std::string& error);
// The number at `path`, or `def` when it is missing or not a number.
double json_num_at(const JsonNode& root, std::initializer_list<std::string_view> path, double def);
