// The "disk" worker test: a temporary file of known content written past the page cache, flushed,
// read back and compared word by word, then 4 KiB random reads; the file is always deleted.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

constexpr uint64_t kDiskBlockBytes = 16ull << 20;
constexpr uint64_t kDiskTickBytes = 1ull << 30;

// The file size for a --max-gb value (0: 2 GiB): whole 16 MiB blocks, at least one.
uint64_t disk_file_size(double max_gb);

// Hooks only tests pass: replace how the file is opened, damage it between writing and reading.
using DiskOpenFn = int (*)(const char* path, int flags, mode_t mode);
using DiskHook = void (*)(void* ctx, int fd, const std::string& file, uint64_t file_size);

struct DiskTestOptions {
  DiskOpenFn open_fn = nullptr;  // null: open(2)
  DiskHook after_write = nullptr;
  void* ctx = nullptr;
  double random_seconds = 4.0;
};

// Writes disk_tick events for the write phase and the result event.
void disk_test(const std::string& path, const std::string& label, double max_gb, const DiskTestOptions& opt = {});
