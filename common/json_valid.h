// Checking that a stored line is one well-formed JSON object before it is copied into a document.
#pragma once
#include <string_view>

// True when `text` is exactly one JSON object (white space around it allowed), nested at most 64 deep.
bool json_object_valid(std::string_view text);
