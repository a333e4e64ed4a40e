// A text as a quoted JSON string, for documents built by concatenation.
#pragma once
#include <string>
#include <string_view>

#include "common/json_writer.h"

inline std::string json_quote(std::string_view s) {
  std::string out;
  json_escape_into(out, s);
  return out;
}
