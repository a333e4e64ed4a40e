// The "ram" worker test: most of the available memory in 256 MiB chunks, six patterns per pass,
// written and verified by one thread per hardware thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint64_t kRamChunkWords = 1ull << 25;
constexpr uint64_t kRamChunkBytes = kRamChunkWords * 8;  // 256 MiB
constexpr size_t kRamMaxSamples = 20;

// MemAvailable of <root>/proc/meminfo in bytes; 0 when it cannot be read.
uint64_t available_memory(const std::string& root);

// How many chunks to map: max_gb GiB (0: 70 % of the available memory), never above 80 % of the
// available memory, whole chunks only. At least one chunk when one fits under that 80 % (or when the
// available memory is unknown), so a small machine still tests something.
uint64_t ram_chunk_count(double max_gb, uint64_t available);

// Maps one chunk and has the kernel back it at once; null when the memory is not there.
// Give it back with munmap(p, kRamChunkBytes).
uint64_t* ram_map_chunk();

// The sample line of one failing word.
std::string ram_sample(uint64_t chunk, uint64_t word, uint64_t expected, uint64_t got);

// Runs between the write and the verify phase of every pattern; tests use it to damage memory.
using RamHook = void (*)(void* ctx, uint64_t* const* chunks, size_t count, int pass, int pattern);

struct RamTestOptions {
  std::string root;  // /proc is read below this directory
  int threads = 0;   // 0: the hardware thread count
  RamHook after_write = nullptr;
  void* ctx = nullptr;
};

// Writes ram_info, one ram_tick per pass and pattern, and the result event.
void ram_test(int passes, uint32_t seed, double max_gb, const RamTestOptions& opt = {});
