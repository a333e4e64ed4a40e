// The data words of the RAM and disk tests, generated and checked at memory speed.
//
// Every word is a pure function of (pattern, seed, global word index g), so nothing is ever
// kept to compare against: writing and checking recompute the same values.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kRamPatterns = 6;

// Pattern u (0..5) of word g:
//   0 splitmix64(g ^ seed)      1 ~pattern 0
//   2 1 << ((seed + g) % 64)    3 ~pattern 2
//   4 0x55.. for even g, 0xAA.. for odd g
//   5 g * 0x9E3779B97F4A7C15
// A RAM chunk starts at a multiple of 2^25 words, so g and the word index inside the chunk agree
// modulo 64 and in parity. The disk test's words are pattern 0 with seed 0.
uint64_t pattern_word(int u, uint64_t seed, uint64_t g);

// Writes words g0 .. g0+n-1 of pattern u; aligned runs go a whole vector at a time.
void pattern_fill(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n);

// Like pattern_fill, for ranges far larger than the caches: the vector kernels store past the
// caches (no line is read in just to be overwritten) and fence before returning, so the words
// are in memory for any thread that starts reading after this call.
void pattern_stream_fill(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n);

// Called for every word that differs from its pattern value, with the value that was read.
using MismatchFn = void (*)(void* ctx, uint64_t g, uint64_t expected, uint64_t got);

// Compares words g0 .. g0+n-1 with pattern u; returns the number that differ. `fn` may be null.
uint64_t pattern_check(int u, uint64_t seed, uint64_t g0, const uint64_t* in, size_t n, MismatchFn fn, void* ctx);

// The instruction set the vector kernels run on here ("avx512", "avx2" or "base").
const char* pattern_isa();
