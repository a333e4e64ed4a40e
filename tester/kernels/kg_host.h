// Host form of the hardware layer: the simulated driver compiles the kernel sources a second time as
// C++ and runs every GPU thread as a fiber. Registers come from the running fiber; barriers and warp
// collectives switch fibers; the executor (test/sim_driver/cuda) implements the functions declared here.
#pragma once
#include <cmath>
#include <cstddef>

#define __global__
#define __device__
// A register budget means nothing to the host compiler.
#define KG_LAUNCH_BOUNDS(n)
// Each block gets its own copy, found by the address of a marker unique to the declaration.
#define KG_SHARED(T, name, n)      \
  static char name##_site;          \
  T* const name = static_cast<T*>(kg_host::shared(&name##_site, sizeof(T) * (n), alignof(T)))
#define KG_SHARED_ALIGNED(T, name, n, align) \
  static char name##_site;                    \
  T* const name = static_cast<T*>(kg_host::shared(&name##_site, sizeof(T) * (n), (align)))

namespace kg_host {

// The special registers of the running thread.
struct Regs {
  u32 tid, ntid, ctaid, nctaid, smid;
};
extern const Regs* regs;  // one launch runs at a time, on one host thread

void barrier();
// Steps of a grid-stride loop the running thread may still take before the next thread's turn; the
// count is inline because the streaming kernels pass here once per word.
extern u32 loop_left;
void loop_turn();
// Exchange with lane (lane xor mask) of the same warp; every lane of the warp takes part.
u32 shfl_xor(u32 v, u32 mask);
u32 atomic_add(u32* p, u32 v);
// Cycle counter of the thread's SM.
u64 clock64();
void* shared(const void* site, size_t bytes, size_t align);
// A store checked against the device's allocations; a stray one fails the launch like on a card.
void poke(u32* p, u32 v);
Texel tex_fetch(u64 tex, float u, float w);
u16 half_of(float f);
float float_of_half(u16 h);

// Tensor-core fragments: here lane l holds elements 8l .. 8l+7 of the 16 x 16 matrix in row-major
// order (A as rows by k, B as k by columns, whatever the tile's layout in memory); a product is a
// warp collective. Loads and stores check what the card checks: a 32-byte aligned tile and a
// leading dimension of whole 16-byte rows.
struct FragA {
  u16 h[8];
};
struct FragB {
  u16 h[8];
};
struct FragBRow {
  u16 h[8];
};
struct FragC {
  float x[8];
};
// Row and column of element e of lane l's fragment.
constexpr u32 frag_row(u32 lane, u32 e) { return (lane * 8 + e) / 16; }
constexpr u32 frag_col(u32 lane, u32 e) { return (lane * 8 + e) % 16; }
void load_a_row(FragA& a, const u16* tile, u32 ld);
void load_b_col(FragB& b, const u16* tile, u32 ld);
void load_b_row(FragBRow& b, const u16* tile, u32 ld);
void store_c_row(float* tile, const FragC& c, u32 ld);
void mma(FragC& d, const FragA& a, const u16 (&b)[8], const FragC& c);
void warp_sync();

// Asynchronous 16-byte copies into shared memory: issuing one only records it (its destination
// reads as NaN halves until then), a commit closes the thread's group, and a wait performs the
// groups older than the newest `keep`. Reading the data before the wait, or another thread's data
// before a barrier that follows its wait, therefore reads the marker.
void async_copy16(void* shared_dst, const void* global_src);
void async_commit();
void async_wait(u32 keep);

}  // namespace kg_host

static inline u32 thread_index() { return kg_host::regs->tid; }
static inline u32 block_index() { return kg_host::regs->ctaid; }
static inline u32 block_size() { return kg_host::regs->ntid; }
static inline u32 grid_size() { return kg_host::regs->nctaid; }
static inline u32 sm_id() { return kg_host::regs->smid; }
static inline void barrier() { kg_host::barrier(); }
static inline void loop_point() {
  if (--kg_host::loop_left == 0) kg_host::loop_turn();
}
static inline u64 clock64() { return kg_host::clock64(); }
static inline u32 shfl_xor(u32 v, u32 lane_mask) { return kg_host::shfl_xor(v, lane_mask); }
static inline u32 atomic_add(u32* p, u32 v) { return kg_host::atomic_add(p, v); }
static inline void poke(u32* p, u32 v) { kg_host::poke(p, v); }
static inline Texel tex_fetch(u64 tex, float u, float w) { return kg_host::tex_fetch(tex, u, w); }
static inline u16 half_of(float f) { return kg_host::half_of(f); }

// The C library's functions stand in for the card's approximate ones.
static inline float fast_sin(float x) { return std::sin(x); }
static inline float fast_cos(float x) { return std::cos(x); }
static inline float fast_exp2(float x) { return std::exp2(x); }
static inline float fast_rsqrt(float x) { return 1.0f / std::sqrt(x); }

using kg_host::FragA;
using kg_host::FragB;
using kg_host::FragC;
constexpr int kFragCElements = 8;
static inline void frag_fill(FragC& c, float v) {
  for (float& x : c.x) x = v;
}
static inline void frag_load_a_row(FragA& a, const u16* tile, u32 ld) { kg_host::load_a_row(a, tile, ld); }
static inline void frag_load_b_col(FragB& b, const u16* tile, u32 ld) { kg_host::load_b_col(b, tile, ld); }
using kg_host::FragBRow;
static inline void frag_load_b_row(FragBRow& b, const u16* tile, u32 ld) { kg_host::load_b_row(b, tile, ld); }
static inline void frag_mma(FragC& d, const FragA& a, const FragB& b, const FragC& c) { kg_host::mma(d, a, b.h, c); }
static inline void frag_mma(FragC& d, const FragA& a, const FragBRow& b, const FragC& c) { kg_host::mma(d, a, b.h, c); }
static inline void frag_store_c_row(float* tile, const FragC& c, u32 ld) { kg_host::store_c_row(tile, c, ld); }
static inline void warp_sync() { kg_host::warp_sync(); }
#define KG_HAVE_TENSOR 1

static inline void async_copy16(void* shared_dst, const void* global_src) { kg_host::async_copy16(shared_dst, global_src); }
static inline void async_commit() { kg_host::async_commit(); }
template <int N>
static inline void async_wait() {
  kg_host::async_wait(N);
}
#define KG_HAVE_ASYNC_COPY 1
