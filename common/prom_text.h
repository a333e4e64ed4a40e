// Prometheus text exposition (format 0.0.4), as kovrad's /metrics and kovra-gpu's textfile
// report write it. A family's HELP and TYPE lines are written before its first sample, so a
// family without samples leaves no trace.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

using PromLabels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

struct PromText {
  std::string out;

  // Starts the family `name` ("gauge" or "counter"); its samples follow until the next family.
  // Every family name must appear once per document.
  void family(std::string_view name, const char* type, std::string_view help);
  // One sample of the current family; a NaN or infinite value is left out.
  void sample(double v, PromLabels labels = {});
  // Exact for the whole range (byte and operation counters).
  void sample_u64(uint64_t v, PromLabels labels = {});

 private:
  void head(PromLabels labels);
  std::string name_;
  std::string pending_;  // HELP and TYPE lines not written yet
};

// A label value as the format wants it: backslash, double quote and line feed escaped, and any
// byte that is not valid UTF-8 replaced by U+FFFD (outside texts, such as disk models, may hold one).
std::string prom_label_value(std::string_view v);
