// The processor stress tests: all threads in lock-step rounds, or one thread at a time.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Changes one thread's digest; tests use it to play a defective core. Null in the product.
using DigestHook = uint64_t (*)(int thread, uint64_t digest);

struct CpuTestOptions {
  int threads = 0;            // 0: the hardware thread count
  DigestHook hook = nullptr;
  uint32_t reps = 0;          // 0: calibrate
};

// Counts, per thread, the columns in which it differs from a strict majority.
// rows[t][v] is thread t's digest for column v.
std::map<int32_t, uint32_t> majority_mismatches(const std::vector<std::vector<uint64_t>>& rows);
// The value that occurs most often (the smallest on equal counts).
uint64_t most_common(const std::vector<uint64_t>& values);

int hardware_threads();
void cpu_multi_test(const std::string& kind, uint32_t seed, double seconds, const CpuTestOptions& opt = {});
void cpu_single_test(const std::string& kind, uint32_t seed, int32_t from, double seconds,
                     const CpuTestOptions& opt = {});
