/*
 * Derives each word from the pattern number, seed and global index alone, so a buffer can be
 * checked without a copy of what was written. Filling and checking split the buffer alike: single
 * words up to a vector boundary, a vector kernel for the middle, single words for the rest.
 * Kernels and pattern_word must agree on every word, since the same index may be written by one
 * and checked by the other.
 */
#include "tester/worker/system/word_patterns.h"

#include "common/mix.h"
#include "tester/worker/system/word_kernels.h"

namespace {

// An odd multiplier, so different indexes give different products modulo 2^64.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

const WordKernels& pick_kernels() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // Both features are required because that kernel is built with both; running it without one
  // could hit an illegal instruction.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return kWordKernelsAvx512;
  if (__builtin_cpu_supports("avx2")) return kWordKernelsAvx2;
#endif
  return kWordKernelsBase;
}

const WordKernels& kernels() {
  // Chosen once on first use; the language makes this initialisation safe when several threads
  // arrive together.
  static const WordKernels& k = pick_kernels();
  return k;
}

// Words before the first vector-aligned address and after the last whole vector go one by one.
struct Split {
  size_t head;
  size_t body;
};

// With 4 lanes, an address 8 bytes past a 32-byte boundary and n = 21, head is 3, body 16 and the
// last 2 words are left over.
Split split(const void* p, size_t n, size_t lanes) {
  size_t bytes = lanes * 8;
  size_t mis = reinterpret_cast<uintptr_t>(p) % bytes;
  size_t head = mis == 0 ? 0 : (bytes - mis) / 8;
  if (mis % 8 != 0 || head > n) head = n;  // not even word-aligned: no vector path
  size_t body = (n - head) / lanes * lanes;
  return {head, body};
}

}  // namespace

uint64_t pattern_word(int u, uint64_t seed, uint64_t g) {
  switch (u) {
    case 0: return splitmix64(g ^ seed);
    case 1: return ~splitmix64(g ^ seed);
    // One set bit moves up a place per word and wraps after 64: seed 62 and g 3 give bit 1.
    case 2: return 1ull << ((seed + g) & 63);
    case 3: return ~(1ull << ((seed + g) & 63));
    case 4: return (g & 1) ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
    default: return g * kGolden;
  }
}

namespace {

using FillFn = void (*)(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n);

void fill_by(FillFn body_fill, size_t lanes, int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n) {
  Split s = split(out, n, lanes);
  for (size_t i = 0; i < s.head; ++i) out[i] = pattern_word(u, seed, g0 + i);
  // Index and pointer advance by the same amount, so the seams do not show in the pattern.
  if (s.body) body_fill(u, seed, g0 + s.head, out + s.head, s.body);
  for (size_t i = s.head + s.body; i < n; ++i) out[i] = pattern_word(u, seed, g0 + i);
}

}  // namespace

void pattern_fill(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n) {
  fill_by(kernels().fill, kernels().lanes, u, seed, g0, out, n);
}

void pattern_stream_fill(int u, uint64_t seed, uint64_t g0, uint64_t* out, size_t n) {
  fill_by(kernels().fill_stream, kernels().lanes, u, seed, g0, out, n);
}

uint64_t pattern_check(int u, uint64_t seed, uint64_t g0, const uint64_t* in, size_t n, MismatchFn fn, void* ctx) {
  const WordKernels& k = kernels();
  Split s = split(in, n, k.lanes);
  uint64_t bad = 0;
  auto one = [&](size_t i) {
    uint64_t e = pattern_word(u, seed, g0 + i);
    // Read once, so the value reported is the very one that was compared.
    uint64_t got = in[i];
    if (got == e) return;
    ++bad;
    if (fn) fn(ctx, g0 + i, e, got);
  };
  for (size_t i = 0; i < s.head; ++i) one(i);
  if (s.body) bad += k.check(u, seed, g0 + s.head, in + s.head, s.body, fn, ctx);
  for (size_t i = s.head + s.body; i < n; ++i) one(i);
  return bad;
}

const char* pattern_isa() { return kernels().name; }
