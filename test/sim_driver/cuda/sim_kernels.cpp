/*
 * Computes on the CPU, one group of 256 threads at a time, the 64-bit value a kernel should
 * return, and the words that fill its operand buffer. The item functions derive their starting
 * values or offsets from the seed and group number, run the threads serially, leave one value per
 * thread in v and fold these with block_sum. Floats enter the hashes as raw bits, so a changed
 * rounding, operand order or fused step changes the result. Large scratch arrays are thread_local
 * and refilled before use, so no state passes between calls.
 */
#include "test/sim_driver/cuda/sim_kernels.h"

#include <cmath>
#include <cstring>

#include "common/mix.h"

// The float arithmetic runs on the processor's fused multiply-add when it has one (glibc's
// software fmaf is correct but slow); results are identical either way.
#define SIM_FMA_CLONES __attribute__((target_clones("fma", "default")))

namespace sim {
namespace {

// The index formulas below write 256, 16 x 16 and 8 x 32 as literals, so this can't change alone.
constexpr int kThreads = 256;

uint32_t fbits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint64_t dbits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
// Floor rather than truncation keeps negative input in range: -0.25 gives 0.75.
float fract(float y) { return y - std::floor(y); }

// The thread mix and the block sum of the work-item loop.
uint64_t block_sum(const uint64_t* v) {
  uint64_t sum = 0;
  // The factor tid + 1 ties each value to its thread, so two threads swapping results changes the
  // sum, and thread 0 gets a nonzero key too. The sum wraps modulo 2^64.
  for (uint32_t tid = 0; tid < kThreads; ++tid)
    sum += splitmix64(v[tid] ^ (static_cast<uint64_t>(tid + 1) * 16777619ull));
  return sum;
}

// Registers of one thread. Only x takes in values from other threads; the rest depend on the
// thread's own start.
struct AluThread {
  float f[8];
  uint32_t a, b, x;
  double d;
};

}  // namespace

SIM_FMA_CLONES uint64_t alu_item(uint32_t g, uint32_t seed, uint32_t iters) {
  static thread_local AluThread t[kThreads];
  for (uint32_t tid = 0; tid < kThreads; ++tid) {
    AluThread& s = t[tid];
    const uint64_t z = splitmix64((static_cast<uint64_t>(seed) << 32) | (g * 256u + tid));
    // Each 16-bit slice of z becomes a fraction in [0, 1) and then a start value in about [-0.9,
    // 0.9): 0x8000 gives 0.5 and then 0.
    for (int k = 0; k < 4; ++k)
      s.f[k] = std::fmaf(static_cast<float>(static_cast<uint32_t>(z >> (16 * k)) & 0xFFFFu) * 0x1p-16f, 1.8f, -0.9f);
    s.f[4] = std::fmaf(s.f[0], 0.5f, 0.1f);
    s.f[5] = std::fmaf(s.f[1], 0.5f, -0.1f);
    s.f[6] = s.f[2] * 0.25f;
    s.f[7] = s.f[3] * -0.25f;
    s.a = static_cast<uint32_t>(z) | 1u;
    s.b = static_cast<uint32_t>(z >> 32);
    s.x = s.a ^ s.b;
    s.d = static_cast<double>(s.f[0]) * 0.7;
  }
  uint32_t ex[kThreads], u[kThreads];
  for (uint32_t i = 0; i < iters; ++i) {
    // All threads finish this pass before the exchange below reads ex, which stands in for a
    // barrier.
    for (uint32_t tid = 0; tid < kThreads; ++tid) {
      AluThread& s = t[tid];
      for (int rep = 0; rep < 16; ++rep) {
        // The map 1 - 2f^2 keeps [-1, 1] within itself, so the values never run away: 0.9 goes to
        // about -0.62. Doubling is exact, which leaves a single rounding per step.
        for (float& f : s.f) f = std::fmaf(f * -2.0f, f, 1.0f);
        s.a = s.a * 1664525u + 1013904223u;
        // Uses the a just updated. b | 1 keeps the factor nonzero, and the shifts join the low 25
        // bits of a to the top 7 bits of b.
        s.b = static_cast<uint32_t>((static_cast<uint64_t>(s.a) * (s.b | 1u)) >> 32) ^ ((s.a << 7) | (s.b >> 25));
      }
      // These four steps also land within [-1, 1], as the map above needs in the next iteration.
      s.f[0] = std::sin(std::fmaf(s.f[0], 3.0f, s.f[4]));
      s.f[1] = std::cos((s.f[1] + s.f[1]) - s.f[5]);
      s.f[2] = std::fmaf(std::exp2(s.f[2] * 1.442695f), 0.36f, -0.5f);
      s.f[3] = 1.0f / std::sqrt(std::fabs(s.f[3]) + 1.0f) - 0.5f;
      s.d = std::fma(s.d * -2.0, s.d, 1.0);
      ex[tid] = (s.a + fbits(s.f[0])) ^ s.x;
    }
    // 37 is odd, so the threads read a permutation of one another, shifted by i: at i = 0 thread 7
    // reads slot 259 % 256 = 3.
    for (uint32_t tid = 0; tid < kThreads; ++tid) u[tid] = lowbias32(ex[(tid * 37u + i) % 256u] + ex[tid]);
    // Partners are neighbours for four iterations, then 16 apart for four. u is complete before
    // any x is written, so both partners get the same sum.
    const uint32_t m = (i & 4u) == 0 ? 1u : 16u;
    for (uint32_t tid = 0; tid < kThreads; ++tid) t[tid].x = u[tid] + u[tid ^ m];
  }
  uint64_t v[kThreads];
  for (uint32_t tid = 0; tid < kThreads; ++tid) {
    const AluThread& s = t[tid];
    uint64_t h = splitmix64((static_cast<uint64_t>(fbits(s.f[0])) << 32) | fbits(s.f[1]));
    h = splitmix64(h ^ ((static_cast<uint64_t>(fbits(s.f[2])) << 32) | fbits(s.f[3])));
    h = splitmix64(h ^ ((static_cast<uint64_t>(fbits(s.f[4])) << 32) | fbits(s.f[5])));
    h = splitmix64(h ^ ((static_cast<uint64_t>(fbits(s.f[6])) << 32) | fbits(s.f[7])));
    v[tid] = h ^ ((static_cast<uint64_t>(s.a) << 32) | s.b) ^ dbits(s.d) ^ static_cast<uint64_t>(s.x);
  }
  return block_sum(v);
}

// n must be above 0, since operand indices are reduced modulo n.
uint64_t smem_item(uint32_t g, uint32_t seed, uint32_t iters, const uint32_t* operands, uint32_t n) {
  constexpr uint32_t kWords = 8192;
  static thread_local uint32_t buf[kWords];
  uint64_t acc[kThreads] = {};
  uint32_t mism[kThreads] = {};
  for (uint32_t r = 0; r < iters; ++r) {
    const uint32_t s = lowbias32((r * 104729u) ^ (g * 7919u) ^ seed);
    // Rounds 0 and 1 of every four use fixed bit patterns. In rounds 2 and 3, p = 0 selects hashed
    // contents instead.
    const uint32_t p = (r & 3u) == 0 ? 0xAAAAAAAAu : (r & 3u) == 1 ? 0x55555555u : 0u;
    // i stays below 2^13, so the shift loses no bits and every word of a pattern round differs
    // from the others.
    for (uint32_t i = 0; i < kWords; ++i) buf[i] = p != 0 ? (i << 13) ^ p : lowbias32(i + s);
    for (uint32_t k = 0; k < kWords; ++k) {
      const uint32_t tid = k % kThreads;
      // The odd multiplier makes this a permutation of the 8192 words, so each is read once per
      // round, in scattered order.
      const uint32_t idx = (k * 0x9E3779B1u + r) % kWords;
      const uint32_t expected = p != 0 ? (idx << 13) ^ p : lowbias32(idx + s);
      const uint32_t got = buf[idx];
      mism[tid] += got != expected ? 1u : 0u;
      const uint32_t o = operands[(k * 977u + s) % n];
      acc[tid] += splitmix64((static_cast<uint64_t>(got) << 32) | o);
    }
  }
  uint64_t v[kThreads];
  // Nothing writes buf between fill and read-back, so mism stays 0 here and v is plain acc.
  for (uint32_t tid = 0; tid < kThreads; ++tid) v[tid] = acc[tid] ^ (static_cast<uint64_t>(mism[tid]) << 40);
  return block_sum(v);
}

namespace {

struct Texel {
  float x, y, z, w;
};

const float* texel_at(const TexView& t, int64_t i, int64_t j) {
  // The remainder keeps the sign of i, hence the correction: at width 8, -1 becomes 7. Width and
  // height must be nonzero.
  i %= static_cast<int64_t>(t.width);
  if (i < 0) i += t.width;
  j %= static_cast<int64_t>(t.height);
  if (j < 0) j += t.height;
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(t.base) + j * t.pitch_bytes) + 4 * i;
}

// Wrap addressing with linear filtering; the weights have 8 fractional bits as on the hardware.
SIM_FMA_CLONES Texel fetch(const TexView& t, float u, float w) {
  // Texel centres lie at half positions. At width 4, u = 0.5 gives x = 1.5, an equal blend of
  // texels 1 and 2.
  const float x = (t.normalized ? u * t.width : u) - 0.5f;
  const float y = (t.normalized ? w * t.height : w) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  // The weight can round up to 1, which then selects the next texel entirely.
  const float ax = std::round((x - fx) * 256.0f) / 256.0f;
  const float ay = std::round((y - fy) * 256.0f) / 256.0f;
  const int64_t i = static_cast<int64_t>(fx), j = static_cast<int64_t>(fy);
  const float* p00 = texel_at(t, i, j);
  const float* p10 = texel_at(t, i + 1, j);
  const float* p01 = texel_at(t, i, j + 1);
  const float* p11 = texel_at(t, i + 1, j + 1);
  float out[4];
  for (int c = 0; c < 4; ++c)
    out[c] = (1 - ax) * (1 - ay) * p00[c] + ax * (1 - ay) * p10[c] + (1 - ax) * ay * p01[c] + ax * ay * p11[c];
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace

void tex_sample(const TexView& tex, float u, float w, float out[4]) {
  const Texel q = fetch(tex, u, w);
  out[0] = q.x;
  out[1] = q.y;
  out[2] = q.z;
  out[3] = q.w;
}

SIM_FMA_CLONES uint64_t tex_item(uint32_t g, uint32_t seed, uint32_t iters, const TexView& tex) {
  uint64_t v[kThreads];
  for (uint32_t tid = 0; tid < kThreads; ++tid) {
    const uint64_t z = splitmix64((static_cast<uint64_t>(seed) << 32) | (g * 256u + tid));
    // 24 bits fit a float exactly, so the coordinate stays below 1.
    float u = static_cast<float>(static_cast<uint32_t>(z & 0xFFFFFFu)) * 0x1p-24f;
    float w = static_cast<float>(static_cast<uint32_t>((z >> 24) & 0xFFFFFFu)) * 0x1p-24f;
    uint64_t acc = 0;
    for (uint32_t r = 0; r < iters; ++r) {
      for (uint32_t j = 0; j < 16; ++j) {
        const Texel q = fetch(tex, u, w);
        // The next coordinates depend on the texel just fetched, so one wrong fetch disturbs all
        // later ones of the thread.
        u = fract(std::fmaf(static_cast<float>(j), 0.000731f, std::fmaf(q.w, 0.0131f, std::fmaf(q.x, 0.37f, u))));
        w = fract(static_cast<float>(r) * 0.000517f + (std::fmaf(q.y, 0.29f, w) - q.z * 0.0177f));
        acc += splitmix64((static_cast<uint64_t>(fbits(q.x + q.z)) << 32) | fbits(q.y - q.w));
      }
    }
    v[tid] = acc;
  }
  return block_sum(v);
}

namespace {

constexpr uint64_t kRow = 4096;

uint64_t window(uint32_t seed, uint64_t which, uint64_t n, uint64_t align) {
  // n must exceed 4096 * 4096 + 256, or the unsigned subtraction wraps or yields a zero divisor.
  // Rounding down to align keeps the 4096 x 4096 window inside the buffer.
  const uint64_t at = splitmix64((static_cast<uint64_t>(seed) << 32) | which) % (n - (kRow * kRow + 256));
  return at / align * align;
}

float half_value(uint16_t h) { return static_cast<float>(__builtin_bit_cast(_Float16, h)); }

}  // namespace

SIM_FMA_CLONES uint64_t sgemm_item(uint32_t g, uint32_t seed, uint32_t iters, const float* op, uint64_t n) {
  const uint64_t a_off = window(seed, 2ull * g, n, 4), b_off = window(seed, 2ull * g + 1, n, 4);
  uint64_t v[kThreads];
  for (uint32_t tid = 0; tid < kThreads; ++tid) {
    // Each thread owns four 4 x 4 tiles, and together they cover the 128 x 128 product once.
    // Thread 17 has rows and columns 4-7 and 68-71.
    uint32_t rows[8], cols[8];
    for (uint32_t i = 0; i < 4; ++i) {
      rows[i] = 4 * (tid / 16) + i;
      rows[4 + i] = 64 + 4 * (tid / 16) + i;
      cols[i] = 4 * (tid % 16) + i;
      cols[4 + i] = 64 + 4 * (tid % 16) + i;
    }
    v[tid] = 0;
    for (uint32_t j = 0; j < 64; ++j) {
      const uint32_t r = rows[j / 8], c = cols[j % 8];
      float acc = 0.0f;
      // The inner index wraps at 4096, so above 512 iters the same products are added again.
      for (uint64_t kk = 0; kk < 8ull * iters; ++kk)
        acc = std::fmaf(op[a_off + r * kRow + kk % kRow], op[b_off + (kk % kRow) * kRow + c], acc);
      v[tid] += splitmix64((static_cast<uint64_t>(j) << 40) | fbits(acc));
    }
  }
  return block_sum(v);
}

SIM_FMA_CLONES uint64_t tensor_item(uint32_t g, uint32_t seed, uint32_t iters, const uint16_t* op, uint64_t n) {
  uint64_t v[kThreads];
  for (uint32_t w = 0; w < 8; ++w) {
    // n / 256 must exceed 64. The rounds reach at most 8192 elements past base, within the 64
    // blocks kept free.
    const uint64_t base = splitmix64((static_cast<uint64_t>(seed) << 20) ^ (8ull * g + w)) % (n / 256 - 64) * 256;
    float acc[256] = {};
    for (uint32_t r = 0; r < iters; ++r) {
      const uint16_t* a = op + base + (r % 32) * 256;
      // The block number is (7r + 3) % 32, so B visits all 32 blocks in another order than A: 3,
      // 10, 17 and so on.
      const uint16_t* b = op + base + ((r * 1792u + 768u) & 0x1F00u) + 128;  // column-major
      float next[256];
      for (uint32_t i = 0; i < 16; ++i)
        for (uint32_t j = 0; j < 16; ++j) {
          float e = acc[i * 16 + j];
          for (uint32_t k = 0; k < 16; ++k) e = std::fmaf(half_value(a[i * 16 + k]), half_value(b[j * 16 + k]), e);
          // Every 64th round the sine pulls the running sums back into [-4, 4].
          next[i * 16 + j] = r % 64 == 63 ? 4.0f * std::sin(e) : e;
        }
      std::memcpy(acc, next, sizeof acc);
    }
    for (uint32_t lane = 0; lane < 32; ++lane) {
      uint64_t s = 0;
      for (uint32_t q = lane; q < 256; q += 32) s += splitmix64((static_cast<uint64_t>(q) << 40) | fbits(acc[q]));
      v[w * 32 + lane] = s;
    }
  }
  return block_sum(v);
}

// Computes 0.5x(1 + tanh y) with x = acc / 8. For large positive acc the result approaches x, for
// large negative acc zero.
SIM_FMA_CLONES float gelu(float acc) {
  const float x = acc * 0.125f;
  const float y = std::fmaf(x, x * (x * 0.044715f), x) * 0.7978846f;
  float t;
  const float ay = std::fabs(y);
  // Near zero the exponential form would lose digits by cancellation, so an odd polynomial gives
  // tanh there.
  if (ay < 0.6f) {
    const float y2 = y * y;
    float p = std::fmaf(__builtin_bit_cast(float, 0x3C80F082u), y2, __builtin_bit_cast(float, 0xBD563CAEu));
    p = std::fmaf(p, y2, __builtin_bit_cast(float, 0x3E085941u));
    p = std::fmaf(p, y2, __builtin_bit_cast(float, 0xBEAAA9EDu));
    t = std::fmaf(p * y2, y, y);
  } else {
    // From 9.010913 on, the distance from 1 is at a float's rounding limit, so exp2 is skipped.
    t = ay >= 9.010913f ? 1.0f : 1.0f - 2.0f / (std::exp2(ay * 2.8853901f) + 1.0f);
    t = std::copysign(t, y);
  }
  return (x * 0.5f) * (t + 1.0f);
}

SIM_FMA_CLONES uint64_t gemm_item(uint32_t g, uint32_t seed, uint32_t iters, const uint16_t* op, uint64_t n) {
  const uint64_t a_off = window(seed, 2ull * g, n, 8), b_off = window(seed, 2ull * g + 1, n, 8);
  static thread_local float p[128][128];
  for (uint32_t i = 0; i < 128; ++i)
    for (uint32_t j = 0; j < 128; ++j) {
      float acc = 0.0f;
      for (uint64_t kk = 0; kk < 32ull * iters; ++kk)
        acc = std::fmaf(half_value(op[a_off + i * kRow + kk % kRow]), half_value(op[b_off + (kk % kRow) * kRow + j]), acc);
      p[i][j] = acc;
    }
  uint64_t v[kThreads];
  for (uint32_t tid = 0; tid < kThreads; ++tid) {
    const uint32_t w = tid / 32, lane = tid % 32;
    v[tid] = 0;
    for (uint32_t f = 0; f < 8; ++f)
      for (uint32_t e = 0; e < 8; ++e) {
        // The simulator's fragments: lane l holds elements 8l .. 8l+7 of the tile, row by row.
        const uint32_t row = 64 * (w / 4) + 16 * (f / 2) + (8 * lane + e) / 16;
        // The eight values of w tile the product with 64 x 32 blocks, each made of eight 16 x 16
        // tiles. For w = 5, f = 3, lane 3, e = 2 the element is row 81, column 58.
        const uint32_t col = 32 * (w % 4) + 16 * (f % 2) + (8 * lane + e) % 16;
        const uint64_t tag = (w << 12) | ((2 * f + e) << 5) | lane;
        v[tid] += splitmix64((tag << 32) | fbits(gelu(p[row][col])));
      }
  }
  return block_sum(v);
}

SIM_FMA_CLONES uint32_t fill_word(uint64_t i, uint32_t seed, bool float_mode) {
  const uint64_t z = splitmix64(i ^ (static_cast<uint64_t>(seed) << 40));
  if (float_mode) return fbits(std::fmaf(static_cast<float>(static_cast<uint32_t>(z >> 40)) * 0x1p-24f, 2.0f, -1.0f));
  // Bit 0 is the sign, bit 1 picks the exponent and ten bits fill the mantissa. Magnitudes run
  // from 0.25 to just below 1, so no zero, infinity or NaN occurs: w = 3 gives 0xB800, which is
  // -0.5.
  auto half = [](uint32_t w) { return ((w & 1u) << 15) | (0x3400u + (((w >> 1) & 1u) << 10)) | ((w >> 2) & 0x3FFu); };
  return (half(static_cast<uint32_t>(z >> 32)) << 16) | half(static_cast<uint32_t>(z));
}

}  // namespace sim
