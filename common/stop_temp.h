// The card temperature at which a run stops: one rule for the command line, the tester's API
// and the agent's start request.
#pragma once
#include <cmath>
#include <cstdlib>
#include <string>

inline constexpr int kStopTempDefault = 87;  // degrees C
inline constexpr int kStopTempLowest = 60;
inline constexpr int kStopTempHighest = 95;

// `temp` held within the accepted range; NaN lands on the lowest.
inline double clamp_stop_temp(double temp) {
  if (!(temp >= kStopTempLowest)) return kStopTempLowest;
  return temp > kStopTempHighest ? kStopTempHighest : temp;
}

// The form field as sent, not yet clamped: empty, or "nan" (which would pass through any
// clamp), means nothing was given and is the default.
inline double stop_temp_field(const std::string& text) {
  double temp = text.empty() ? kStopTempDefault : std::atof(text.c_str());
  return std::isnan(temp) ? kStopTempDefault : temp;
}
