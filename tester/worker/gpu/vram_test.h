// "vram": the card's video memory in blocks of 256 MiB, seven patterns, three phases per pattern.
#pragma once
#include <cstdint>

class Cuda;

// Bytes the test aims to take from `free_bytes` of free memory (max_gb 0: all it may).
uint64_t vram_target_bytes(uint64_t free_bytes, double max_gb);
// Blocks of 256 MiB that fit in `target` bytes.
uint32_t vram_block_count(uint64_t target);
void vram_test(Cuda& cuda, int32_t passes, double max_gb);
