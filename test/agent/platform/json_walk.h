// Splits JSON text into the members of an object or the items of an array, as raw text, so tests can
// check key order and look inside nested values without a JSON library.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Members of the object `text` (key, raw value); empty when `text` is not a well-formed object.
std::vector<std::pair<std::string, std::string>> members(const std::string& text);
// Items of the array `text`; empty when it is not an array.
std::vector<std::string> items(const std::string& text);
// Raw value of `key` in the object `text`; empty when absent.
std::string member(const std::string& text, const std::string& key);
