// Pulling values out of one-line JSON objects by searching for the quoted key.
// No tree is built: the first occurrence of the key wins, nested or not.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

double json_number(std::string_view line, std::string_view key, double def);
std::string json_string(std::string_view line, std::string_view key);
std::map<int32_t, uint64_t> json_count_map(std::string_view line, std::string_view key);
