// Majority comparison of replicated work items and launch calibration: pure host arithmetic.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

// Every work item of the SM tests runs this many times, on different SMs when the card has them,
// so that a majority can name the one that differs.
inline constexpr uint32_t kReplicas = 3;

// SM number -> disagreeing results it produced, ascending.
using BadMap = std::map<uint32_t, uint32_t>;

// Group g's replicas are items g, g + groups and g + 2*groups. A replica that differs from the
// majority value adds 1 at its SM; three different values count nothing. `majority` (optional)
// receives each group's majority value, 0 when there is none. Returns the replicas counted.
uint64_t majority_compare(uint32_t groups, const std::vector<uint64_t>& results, const std::vector<uint32_t>& sm_of,
                          BadMap& bad, std::vector<uint64_t>* majority);

// One calibration step. Returns true when the launch that took `ms` with `iters` ends calibration
// (slower than stop_ms, or iters above 0xFFFFF); otherwise scales iters towards target_ms.
bool calibration_step(uint32_t& iters, double ms, double stop_ms, double target_ms);

struct IsolationCount {
  uint32_t mismatch = 0;
  uint32_t nomajority = 0;
};
// Compares the isolated launch on `sm` with the card's majority, group by group; items another SM
// ran are ignored.
void isolation_compare(uint32_t groups, const std::vector<uint64_t>& majority, const std::vector<uint64_t>& results,
                       const std::vector<uint32_t>& sm_of, uint32_t sm, IsolationCount& count);
