// Pulling values out of one-line JSON objects by searching for the quoted key.
// No tree is built: the first occurrence of the key wins, nested or not.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

double json_number(std::string_view line, std::string_view key, double def);
std::string json_string(std::string_view line, std::string_view key);
std::map<int32_t, uint64_t> json_count_map(std::string_view line, std::string_view key);
// The members of the object that is the value of `key` (first occurrence), in order: each name
// (escapes kept as written) and its raw value text. Empty when the key is absent, its value is not
// an object, or the object is cut short.
std::vector<std::pair<std::string, std::string_view>> json_object_members(std::string_view line, std::string_view key);
