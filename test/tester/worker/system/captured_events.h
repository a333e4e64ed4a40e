// Collects the event lines a test routine writes, instead of letting them go to stdout.
#pragma once
#include <string>
#include <vector>

#include "common/json_scan.h"
#include "tester/base/emit.h"

struct CapturedEvents {
  std::vector<std::string> lines;
  CapturedEvents() {
    set_event_sink([](const std::string& line, void* ctx) { static_cast<CapturedEvents*>(ctx)->lines.push_back(line); },
                   this);
  }
  ~CapturedEvents() { set_event_sink(nullptr, nullptr); }
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;

  std::vector<std::string> of(const std::string& ev) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (json_string(l, "ev") == ev) out.push_back(l);
    return out;
  }
};

// Splits captured program output into lines.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}
