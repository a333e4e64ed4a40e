// "kg_tensor": every warp chains 16 x 16 x 16 half products on the tensor cores, A straight from
// device memory and B through the warp's shared tile, with a sine folded in every 64 steps.
#include "kg_common.cuh"

#if KG_HAVE_TENSOR
namespace {

constexpr u32 kTile = 256;  // elements of a 16 x 16 tile

struct TensorBody {
  u16* b_tiles;    // one 16 x 16 half tile per warp
  float* c_tiles;  // one 16 x 16 float tile per warp for the final accumulators
  const u16* operands;
  u64 n;

  __device__ u64 operator()(u32 g, u32 seed, u32 iters, u32 tid) const {
    const u32 w = tid >> 5, lane = tid & 31;
    const u64 tiles = n / kTile > 64 ? n / kTile - 64 : 1;  // a buffer this small is the caller's fault
    const u64 base = splitmix64((static_cast<u64>(seed) << 20) ^ (8ull * g + w)) % tiles * kTile;
    u16* bt = b_tiles + w * kTile;
    FragC acc;
    frag_fill(acc, 0.0f);
    for (u32 r = 0; r < iters; ++r) {
      FragA a;
      frag_load_a_row(a, operands + base + (r % 32) * kTile, 16);
      // Each lane brings 8 of the 256 halves.
      const u64 from = base + ((r * 1792u + 768u) & 0x1F00u) + 128;
      *reinterpret_cast<u32x4*>(bt + lane * 8) = *reinterpret_cast<const u32x4*>(operands + from + lane * 8);
      warp_sync();
      FragB b;
      frag_load_b_col(b, bt, 16);
      warp_sync();  // every lane holds B before the next step overwrites the tile
      frag_mma(acc, a, b, acc);
      if (r % 64 == 63)
        for (int e = 0; e < kFragCElements; ++e) acc.x[e] = 4.0f * fast_sin(acc.x[e]);
    }
    float* ct = c_tiles + w * kTile;
    frag_store_c_row(ct, acc, 16);
    warp_sync();
    u64 v = 0;
    for (u32 m = 0; m < 8; ++m) {
      const u32 q = lane + 32 * m;
      v += splitmix64((static_cast<u64>(q) << 40) | fbits(ct[q]));
    }
    return v;
  }
};

}  // namespace

extern "C" __global__ KG_LAUNCH_BOUNDS(256) void kg_tensor(Ctl* ctl, u64* results, u32* sm_of,
                                                                        const u16* operands, u64 n) {
  KG_SHARED_ALIGNED(u16, b_tiles, 8 * kTile, 32);
  KG_SHARED_ALIGNED(float, c_tiles, 8 * kTile, 32);
  work_items(ctl, results, sm_of, TensorBody{b_tiles, c_tiles, operands, n});
}
#endif
