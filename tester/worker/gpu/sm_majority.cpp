/*
 * Judges replicated results on the host, without calling the driver. majority_compare finds each
 * group's majority and charges dissenters to their SM; isolation_compare then checks one SM's
 * separate launch against those majorities. calibration_step is independent of both and is called
 * repeatedly until it returns true.
 */
#include "tester/worker/gpu/sm_majority.h"

#include <algorithm>
#include <cmath>

uint64_t majority_compare(uint32_t groups, const std::vector<uint64_t>& results, const std::vector<uint32_t>& sm_of,
                          BadMap& bad, std::vector<uint64_t>* majority) {
  if (majority) majority->assign(groups, 0);
  const size_t need = static_cast<size_t>(groups) * kReplicas;
  // Short input counts nothing and leaves every majority at 0.
  if (results.size() < need || sm_of.size() < need) return 0;
  uint64_t counted = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const size_t item[kReplicas] = {g, size_t(g) + groups, size_t(g) + 2 * size_t(groups)};
    const uint64_t v[kReplicas] = {results[item[0]], results[item[1]], results[item[2]]};
    uint64_t m = 0;
    int best = 0;
    for (uint32_t i = 0; i < kReplicas; ++i) {
      // Counts how many replicas hold this value, itself included: 3, 2 or 1.
      const int n = (v[i] == v[0]) + (v[i] == v[1]) + (v[i] == v[2]);
      if (n > best || (n == best && v[i] < m)) {
        best = n;
        m = v[i];
      }
    }
    if (best < 2) continue;  // all three differ: no majority, nobody to blame
    for (uint32_t i = 0; i < kReplicas; ++i) {
      if (v[i] != m) {
        ++bad[sm_of[item[i]]];
        ++counted;
      }
    }
    if (majority) (*majority)[g] = m;
  }
  return counted;
}

bool calibration_step(uint32_t& iters, double ms, double stop_ms, double target_ms) {
  if (iters > 0xFFFFFu || ms > stop_ms) return true;
  // At most 16-fold growth per step: 2 ms against a 100 ms target gives 16, not 50. The 0.5 floor
  // prevents division by zero.
  const double factor = std::min(16.0, target_ms / std::max(0.5, ms));
  // The cap 1048576 exceeds 0xFFFFF, so the next call ends calibration.
  iters = static_cast<uint32_t>(std::trunc(std::min(1048576.0, factor * iters)));
  if (iters < 1) iters = 1;
  return false;
}

void isolation_compare(uint32_t groups, const std::vector<uint64_t>& majority, const std::vector<uint64_t>& results,
                       const std::vector<uint32_t>& sm_of, uint32_t sm, IsolationCount& count) {
  const size_t n = std::min<size_t>({std::max<uint32_t>(groups, 1), majority.size(), results.size(), sm_of.size()});
  for (size_t k = 0; k < n; ++k) {
    if (majority[k] == 0) {
      ++count.nomajority;
    } else if (sm_of[k] == sm && results[k] != majority[k]) {
      ++count.mismatch;
    }
  }
}
