/*
 * Boils an input number and a repetition count down to one 64-bit digest through long chains of
 * floating-point and integer arithmetic, so that cores given the same arguments can be compared by
 * a single value. The mix load keeps a few scalars busy; the gemm load multiplies matrices and
 * feeds each product back as the next left operand. In both, a round starts from the state the
 * last one left, so an early wrong bit can spread before the digest is taken. Calibration times
 * these same loads to choose the count.
 */
#include "tester/worker/system/cpu_work.h"

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <math.h>
#include <cstring>
#include <vector>

#include "common/mix.h"

namespace {

// Copies the bit pattern rather than converting the value, so a difference in the last bit, or
// just in the sign of a zero, still changes the digest.
uint64_t bits64(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

uint64_t bits32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// r must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Keeps the calibration's digests alive so the optimiser cannot drop the timed work.
std::atomic<uint64_t> g_calibration_sink{0};

using v8f = float __attribute__((vector_size(32)));

}  // namespace

uint64_t cpu_work_mix(uint64_t a, uint32_t n) {
  double d[8];
  float f[8];
  for (int i = 0; i < 8; ++i) {
    uint64_t z = splitmix64(8 * a + static_cast<uint64_t>(i));
    // The top 53 bits fit a double exactly, giving a value in [0, 1); the next two steps stretch
    // it to about -0.9 to 0.9.
    double x = static_cast<double>(z >> 11) * 0x1p-53;
    x = x * 1.8;
    d[i] = x - 0.9;
    double y = static_cast<double>(z & 0xFFFFFF) * 0x1p-24;
    y = y * 1.8;
    f[i] = static_cast<float>(y - 0.9);
  }
  uint64_t k1 = splitmix64(a ^ 0x1234567) | 1, k2 = splitmix64(a ^ 0x2468ACE) | 1;
  uint64_t k3 = splitmix64(a ^ 0x369D035) | 1, k4 = splitmix64(a ^ 0x48D159C) | 1;
  auto gen = [](uint64_t& k) {
    uint64_t y = k * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    k = y ^ rotl(y, 13);
  };
  for (uint32_t r = 0; r < n; ++r) {
    for (int j = 0; j < 64; ++j) {
      for (int i = 0; i < 8; ++i) {
        // The map x -> 1 - 2x² keeps [-1, 1] within itself (0.9 gives -0.62) and tends to magnify
        // small differences, so a wrong low bit grows over the 64 steps. fma rounds once, so
        // replacing it with a separate multiply and add would change the digest.
        d[i] = std::fma(-2 * d[i], d[i], 1.0);
        f[i] = std::fmaf(-2 * f[i], f[i], 1.0f);
      }
      gen(k1);
      gen(k2);
      gen(k3);
      gen(k4);
    }
    // These steps add square root, division and sine while leaving the values inside [-1, 1] for
    // the next round: d[0] lands between about -0.2 and 0.22, and the divisor of d[1] is at least
    // 1.5.
    d[0] = std::sqrt(std::fabs(d[0]) + 1.0) - 1.2;
    d[1] = d[1] / (d[2] * d[2] + 1.5);
    f[3] = sinf(f[3] + f[3]);
    // Setting the low bit keeps the 24-bit divisor from being zero.
    uint64_t div = (k3 >> 40) | 1;
    k1 = k1 + k2 / div;
  }
  uint64_t o = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t t = splitmix64(o ^ bits64(d[i]));
    o = splitmix64(t ^ bits32(f[i]));
  }
  uint64_t t = splitmix64(o ^ k1);
  t = splitmix64(t ^ k2);
  t = splitmix64(t ^ k3);
  t = splitmix64(t ^ k4);
  return t;
}

// Register-blocked over 64 columns at a time: every element still sums k = 0..191 in order,
// starting from 0, with a separate multiply and add. Built for the widest vector unit found.
// ThreadSanitizer cannot run an ifunc resolver this early, so its builds take the baseline code.
#if defined(__SANITIZE_THREAD__)
#define KOVRA_WIDEST_VECTORS
#else
#define KOVRA_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
KOVRA_WIDEST_VECTORS
void gemm_product(const float* A, const float* B, float* P) {
  constexpr int N = kGemmN;
  for (int j = 0; j < N; ++j) {
    const float* arow = A + j * N;
    // Eight accumulators of eight floats cover 64 columns, so a row takes three blocks. P must not
    // overlap A or B, because both are read again after the first block is stored.
    for (int cb = 0; cb < N; cb += 64) {
      v8f acc[8] = {};
      for (int k = 0; k < N; ++k) {
        float a = arow[k];
        v8f av = {a, a, a, a, a, a, a, a};
        const float* b = B + k * N + cb;
        for (int q = 0; q < 8; ++q) {
          v8f bv;
          std::memcpy(&bv, b + q * 8, sizeof bv);
          v8f prod = av * bv;
          acc[q] = acc[q] + prod;
        }
      }
      std::memcpy(P + j * N + cb, acc, sizeof acc);
    }
  }
}

uint64_t cpu_work_gemm(uint64_t a, uint32_t n) {
  constexpr int E = kGemmN * kGemmN;
  std::vector<float> A(E, 0.0f), B(E, 0.0f), P(E, 0.0f);
  for (int e = 0; e < E; ++e) {
    uint32_t w = static_cast<uint32_t>(splitmix64(a * 1000003ull + static_cast<uint64_t>(e)));
    A[e] = static_cast<float>(static_cast<double>(w & 0xFFFF) * 0x1p-16 - 0.5);
    B[e] = static_cast<float>(static_cast<double>(w >> 16) * 0x1p-16 - 0.5);
  }
  uint64_t s = a;
  for (uint32_t r = 0; r < n; ++r) {
    gemm_product(A.data(), B.data(), P.data());
    // Turns the product into the next A while B stays fixed. Large negative x goes to nearly 0 and
    // large positive x to nearly x; x = 1 gives about 0.841.
    for (int e = 0; e < E; ++e) {
      float x = P[e] * 0.25f;
      float u = ((x * 0.044715f) * x) * x + x;
      float v = u * 0.7978846f;
      A[e] = (tanhf(v) + 1.0f) * (x * 0.5f);
    }
    // Samples one element per round at a moving position: round 5 reads 39595 % 36864 = 2731.
    uint32_t idx = (r * 7919u) % static_cast<uint32_t>(E);
    s = splitmix64(s ^ bits32(P[idx]));
  }
  uint64_t h = s;
  for (int e = 0; e < E; e += 97) h = splitmix64(h ^ bits32(P[e]));
  return h;
}

uint64_t cpu_work(const std::string& kind, uint64_t input, uint32_t reps) {
  return kind == "gemm" ? cpu_work_gemm(input, reps) : cpu_work_mix(input, reps);
}

// Quadruples reps until a run exceeds t1_ms, then scales linearly: 64 reps in 20 ms with t2_ms =
// 100 gives 320. The size limit ends the search at 4^13 reps on a core that never gets past the
// threshold.
uint32_t calibrate_reps(const std::string& kind, double t1_ms, double t2_ms) {
  uint64_t reps = 1;
  for (uint64_t j = 777; j <= 790; ++j) {
    auto t0 = std::chrono::steady_clock::now();
    g_calibration_sink += cpu_work(kind, j, static_cast<uint32_t>(reps));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > t1_ms || reps > 16777216) {
      double r = static_cast<double>(reps) * t2_ms / std::max(0.01, ms);
      uint32_t out = static_cast<uint32_t>(static_cast<uint64_t>(r));
      return out < 2 ? 1 : out;
    }
    reps *= 4;
  }
  return static_cast<uint32_t>(reps);
}
