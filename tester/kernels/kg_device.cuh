// Device form of the hardware layer: the NVPTX registers, barriers, warp collectives, atomics and
// special functions the kernels use, spelled without any CUDA header.
#pragma once

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __shared__ __attribute__((shared))
// The most threads per block a kernel is launched with, so the compiler may budget registers for it.
#define KG_LAUNCH_BOUNDS(n) __attribute__((launch_bounds(n)))
// Shared memory of the block; the host form hands each block its own copy.
#define KG_SHARED(T, name, n) __shared__ T name[n]
// Tiles read as 16-byte vectors or tensor-core fragments need more than their element's alignment.
#define KG_SHARED_ALIGNED(T, name, n, align) __shared__ __attribute__((aligned(align))) T name[n]

static __device__ inline u32 thread_index() { return __nvvm_read_ptx_sreg_tid_x(); }
static __device__ inline u32 block_index() { return __nvvm_read_ptx_sreg_ctaid_x(); }
static __device__ inline u32 block_size() { return __nvvm_read_ptx_sreg_ntid_x(); }
static __device__ inline u32 grid_size() { return __nvvm_read_ptx_sreg_nctaid_x(); }
static __device__ inline void barrier() { __syncthreads(); }
// The lanes of one warp meet; their shared-memory writes before it are seen by all after it.
static __device__ inline void warp_sync() { __nvvm_bar_warp_sync(0xFFFFFFFFu); }
// Nothing on the card; the host form lets the block's other threads run here now and then.
static __device__ inline void loop_point() {}

static __device__ inline u32 sm_id() {
  u32 sm;
  asm volatile("mov.u32 %0, %%smid;" : "=r"(sm));
  return sm;
}

static __device__ inline u64 clock64() { return __nvvm_read_ptx_sreg_clock64(); }

static __device__ inline u32 shfl_xor(u32 v, u32 lane_mask) {
  return static_cast<u32>(__nvvm_shfl_sync_bfly_i32(0xFFFFFFFFu, static_cast<int>(v), lane_mask, 0x1F));
}

// Returns the value before the addition.
static __device__ inline u32 atomic_add(u32* p, u32 v) {
  return static_cast<u32>(__nvvm_atom_add_gen_i(reinterpret_cast<int*>(p), static_cast<int>(v)));
}

// A store the compiler must emit as written, even to an address no allocation has.
static __device__ inline void poke(u32* p, u32 v) { *reinterpret_cast<volatile u32*>(p) = v; }

// The card's approximate special functions: every SM of one card computes them identically.
static __device__ inline float fast_sin(float x) { return __nvvm_sin_approx_f(x); }
static __device__ inline float fast_cos(float x) { return __nvvm_cos_approx_f(x); }
static __device__ inline float fast_exp2(float x) { return __nvvm_ex2_approx_f(x); }
static __device__ inline float fast_rsqrt(float x) { return __nvvm_rsqrt_approx_f(x); }

// Four-float texel of a 2-D texture object at normalized coordinates (filtering as the object says).
static __device__ inline Texel tex_fetch(u64 tex, float u, float w) {
  Texel q;
  asm("tex.2d.v4.f32.f32 {%0, %1, %2, %3}, [%4, {%5, %6}];"
      : "=f"(q.x), "=f"(q.y), "=f"(q.z), "=f"(q.w)
      : "l"(tex), "f"(u), "f"(w));
  return q;
}

static __device__ inline u16 half_of(float f) { return __nvvm_f2h_rn(f); }

#if __CUDA_ARCH__ >= 700
// Tensor-core fragments of one warp for 16 x 16 x 16 half products with float accumulators. Which
// elements a lane holds is the hardware's business; kernels load, multiply, store them and name a
// lane's accumulators only by their index in the fragment.
struct FragA {
  int r[8];
};
struct FragB {
  int r[8];
};
struct FragC {
  float x[8];
};
constexpr int kFragCElements = 8;

static __device__ inline void frag_fill(FragC& c, float v) {
  for (int i = 0; i < kFragCElements; ++i) c.x[i] = v;
}
// A from a row-major tile, B from a column-major tile; ld in elements.
static __device__ inline void frag_load_a_row(FragA& a, const u16* tile, u32 ld) {
  __hmma_m16n16k16_ld_a(a.r, reinterpret_cast<const int*>(tile), ld, 0);
}
static __device__ inline void frag_load_b_col(FragB& b, const u16* tile, u32 ld) {
  __hmma_m16n16k16_ld_b(b.r, reinterpret_cast<const int*>(tile), ld, 1);
}
// B from a row-major tile: the product must be told, so it is a type of its own.
struct FragBRow {
  int r[8];
};
static __device__ inline void frag_load_b_row(FragBRow& b, const u16* tile, u32 ld) {
  __hmma_m16n16k16_ld_b(b.r, reinterpret_cast<const int*>(tile), ld, 0);
}
// d = a * b + c (d may be c).
static __device__ inline void frag_mma(FragC& d, const FragA& a, const FragB& b, const FragC& c) {
  __hmma_m16n16k16_mma_f32f32(d.x, a.r, b.r, c.x, 1, 0);
}
static __device__ inline void frag_mma(FragC& d, const FragA& a, const FragBRow& b, const FragC& c) {
  __hmma_m16n16k16_mma_f32f32(d.x, a.r, b.r, c.x, 0, 0);
}
// The accumulators into a row-major float tile; ld in elements.
static __device__ inline void frag_store_c_row(float* tile, const FragC& c, u32 ld) {
  __hmma_m16n16k16_st_c_f32(tile, const_cast<float*>(c.x), ld, 0);
}
#define KG_HAVE_TENSOR 1
#endif

#if __CUDA_ARCH__ >= 800
// Asynchronous 16-byte copies from device to shared memory. A thread's copies are committed as a
// group; async_wait<N> returns once at most the N newest groups are still in flight. Other threads
// see the data only after a barrier that follows their own wait.
static __device__ inline void async_copy16(void* shared_dst, const void* global_src) {
  asm volatile(
      "{\n\t.reg .u64 s, g;\n\tcvta.to.shared.u64 s, %0;\n\tcvta.to.global.u64 g, %1;\n\t"
      "cp.async.cg.shared.global [s], [g], 16;\n\t}" ::"l"(shared_dst),
      "l"(global_src)
      : "memory");
}
static __device__ inline void async_commit() { asm volatile("cp.async.commit_group;" ::: "memory"); }
template <int N>
static __device__ inline void async_wait() {
  asm volatile("cp.async.wait_group %0;" ::"n"(N) : "memory");
}
#define KG_HAVE_ASYNC_COPY 1
#endif
