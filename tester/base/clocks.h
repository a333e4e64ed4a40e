// Clocks and small number helpers of the orchestrator.
#pragma once
#include <chrono>
#include <cmath>

// Wall-clock Unix seconds.
inline double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Monotonic seconds, for time-outs and durations.
inline double mono_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Monotonic seconds since `t0`.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One decimal, halves away from zero (12.25 -> 12.3).
inline double round1(double v) { return std::round(v * 10.0) / 10.0; }
