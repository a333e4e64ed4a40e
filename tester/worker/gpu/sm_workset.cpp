/*
 * Sets up the device memory a test kernel works on and carries out single launches on it. prepare
 * allocates the control, result and SM-number buffers, then picks the operands by kernel name:
 * none, a texture, a large matrix buffer or words made on the host. run_launch relies on a WorkSet
 * that prepare completed: it rewrites the control record, starts the kernel with the argument list
 * that kernel takes, waits, and copies back no more items than the capacity.
 */
#include "tester/worker/gpu/sm_workset.h"

#include <algorithm>
#include <chrono>

#include "common/json_writer.h"
#include "common/text.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr size_t kOperandBytes = 256 * kMiB;

// Spreads 12 random bits over a 16-bit half: bit 0 becomes the sign, bit 1 the lowest exponent
// bit, bits 2 to 11 the mantissa. The caller adds 0x3400, which limits the magnitude to 0.25 up to
// just below 1. For w = 3 this gives 0x8400, and with the addition 0xB800, which is -0.5.
uint32_t half_bits(uint32_t w) { return ((w & 1u) << 15) | (((w >> 1) & 1u) << 10) | ((w >> 2) & 0x3FFu); }

bool fill(Cuda& c, cu::DevPtr buf, uint64_t words, uint32_t seed, uint32_t float_mode) {
  const uint64_t count = words;
  const uint32_t grid = std::max<uint32_t>(1, c.sm_count) * 8;
  if (!c.launch_kernel("kg_fill", grid, 256, buf, count, seed, float_mode)) return false;
  // Waits for the kernel, so the buffer is complete when this returns true.
  return c.check(c.synchronize(), "fill");
}

bool prepare_texture(Cuda& c, WorkSet& ws) {
  if (!c.texture_create) {
    c.last_error = "driver without texture objects";
    return false;
  }
  if (!c.check(c.mem_alloc(&ws.operands, kOperandBytes), "alloc texture")) return false;
  if (!fill(c, ws.operands, kOperandBytes / 4, 0x7E57, 1)) return false;
  cu::ResourceDesc res{};
  res.res_type = cu::kResourceTypePitch2D;
  res.res.pitch2d.dev_ptr = ws.operands;
  res.res.pitch2d.format = cu::kFormatFloat;
  res.res.pitch2d.num_channels = 4;
  res.res.pitch2d.width = 4096;
  res.res.pitch2d.height = 4096;
  // Four 4-byte floats make 16 bytes per texel, and 4096 rows of 4096 texels fill kOperandBytes
  // exactly. A change to the width, height or format must keep within that allocation.
  res.res.pitch2d.pitch_in_bytes = 4096 * 16;
  cu::TextureDesc desc{};
  desc.address_mode[0] = desc.address_mode[1] = desc.address_mode[2] = cu::kAddressWrap;
  desc.filter_mode = cu::kFilterLinear;
  desc.flags = cu::kTexNormalizedCoords;
  return c.check(c.texture_create(&ws.tex, &res, &desc, nullptr), "texture object");
}

bool prepare_gemm(Cuda& c, const std::string& kernel, WorkSet& ws) {
  size_t free_bytes = 0, total_bytes = 0;
  c.mem_info(&free_bytes, &total_bytes);
  uint64_t size = gemm_buffer_bytes(free_bytes);
  // Halves the request until the driver grants it. From 896 MiB it still tries 448 MiB, and a
  // failure at 512 MiB or less ends the search, so no request goes down to 256 MiB.
  while (c.mem_alloc(&ws.operands, size) != cu::kSuccess) {
    if (size <= 512 * kMiB) {
      c.last_error = "not enough free video memory";
      return false;
    }
    size /= 2;
  }
  const bool floats = kernel == "kg_sgemm";
  if (!fill(c, ws.operands, size / 4, 0x5EED1234, floats ? 1 : 0)) return false;
  // Counts elements, not bytes: 4-byte floats for kg_sgemm and 2-byte values for the other matrix
  // kernels. A buffer of 1 GiB holds 268435456 of the first or 536870912 of the second.
  ws.operand_count = floats ? size / 4 : size / 2;
  JsonWriter w;
  w.begin_object().kv("ev", ev::kGemmInfo).kv("buffer_mb", size / kMiB).end();
  emit_line(w);
  return true;
}

}  // namespace

// Takes six tenths of the free memory, at least 512 MiB and at most 14 GiB, rounded down to 64
// MiB. With 8 GiB free, 4915 MiB become 4864 MiB. When little is free the floor can exceed it,
// which the halving in prepare_gemm deals with.
uint64_t gemm_buffer_bytes(uint64_t free_bytes) {
  uint64_t size = 6 * (free_bytes / 10);
  if (size <= 512 * kMiB) size = 512 * kMiB;
  size = std::min<uint64_t>(size, 14ull << 30);
  return size / (64 * kMiB) * (64 * kMiB);
}

std::vector<uint32_t> host_operands(const std::string& kernel, size_t words) {
  std::vector<uint32_t> out(words);
  // A fixed start value gives the same operands on every run. It must not be zero, because the
  // xorshift steps below would then yield zero for ever.
  uint64_t x = 0x243F6A8885A308D3ull;
  const bool halves = kernel == "kg_tensor";
  for (size_t i = 0; i < words; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (halves) {
      // The two halves draw on separate bits of x, 20 to 31 here and 0 to 11 below. The addition
      // cannot carry into the sign bit, since 0x7FF + 0x3400 is 0x3BFF.
      const uint32_t hi = half_bits(static_cast<uint32_t>(x >> 20)) + 0x3400u;
      const uint32_t lo = half_bits(static_cast<uint32_t>(x)) + 0x3400u;
      out[i] = (hi << 16) | lo;
    } else {
      out[i] = static_cast<uint32_t>(x);
    }
  }
  return out;
}

bool prepare(Cuda& c, const std::string& kernel, WorkSet& ws) {
  // Room for 256 items per SM: 10 SMs give 2560 items, so 20480 bytes of results and 10240 bytes
  // of SM numbers.
  ws.capacity = std::max<uint32_t>(1, c.sm_count) * 256;
  // 32 bytes are the eight control words that run_launch writes; the two sizes must change
  // together.
  if (!c.check(c.mem_alloc(&ws.ctl, 32), "alloc")) return false;
  if (!c.check(c.mem_alloc(&ws.results, size_t(ws.capacity) * 8), "alloc")) return false;
  if (!c.check(c.mem_alloc(&ws.sm_of, size_t(ws.capacity) * 4), "alloc")) return false;
  if (kernel == "kg_alu") return true;
  if (kernel == "kg_tex") return prepare_texture(c, ws);
  // The prefix test covers both kg_gemm and kg_gemm_async.
  if (starts_with(kernel, "kg_gemm") || kernel == "kg_sgemm") return prepare_gemm(c, kernel, ws);
  if (!c.check(c.mem_alloc(&ws.operands, kOperandBytes), "alloc operands")) return false;
  const std::vector<uint32_t> words = host_operands(kernel, kOperandBytes / 4);
  c.copy_to_device(ws.operands, words.data(), kOperandBytes);
  ws.operand_count = kernel == "kg_smem" ? kOperandBytes / 4 : kOperandBytes / 2;
  return true;
}

bool run_launch(Cuda& c, const WorkSet& ws, const std::string& kernel, uint32_t groups, uint32_t replicas,
                int32_t sm, uint32_t seed, uint32_t iters, LaunchOut& out) {
  const uint32_t items = replicas * groups;
  // The kernel reads these words by position. An sm of -1 is stored as 0xFFFFFFFF and stands for
  // all SMs. The whole record is written again before every launch, so nothing carries over from
  // the last one.
  const uint32_t ctl[8] = {0, items, groups, static_cast<uint32_t>(sm), seed, iters, 0, 0};
  if (!c.check(c.copy_to_device(ws.ctl, ctl, sizeof ctl), "control")) return false;
  uint32_t grid = std::max<uint32_t>(1, c.sm_count) * static_cast<uint32_t>(c.occupancy_of(kernel));
  if (sm >= 0) grid *= 2;
  // kg_smem is passed a 32-bit count, clamped so that it cannot wrap. The matrix kernels get the
  // 64-bit one: 14 GiB of 2-byte values are 7516192768, more than 32 bits hold.
  const uint32_t count32 = static_cast<uint32_t>(std::min<uint64_t>(ws.operand_count, 0xFFFFFFFFu));
  const uint64_t count64 = ws.operand_count;

  const auto t0 = std::chrono::steady_clock::now();
  bool launched = false;
  if (kernel == "kg_alu") launched = c.launch_kernel(kernel, grid, 256, ws.ctl, ws.results, ws.sm_of);
  else if (kernel == "kg_tex") launched = c.launch_kernel(kernel, grid, 256, ws.ctl, ws.results, ws.sm_of, ws.tex);
  else if (kernel == "kg_smem")
    launched = c.launch_kernel(kernel, grid, 256, ws.ctl, ws.results, ws.sm_of, ws.operands, count32);
  else launched = c.launch_kernel(kernel, grid, 256, ws.ctl, ws.results, ws.sm_of, ws.operands, count64);
  if (!launched) return false;
  if (!c.check(c.synchronize(), kernel)) return false;
  // Covers the launch and the wait but not the copies, so the calibration loops judge kernel time
  // alone.
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // A launch never hands out more items than the buffers hold.
  const size_t n = std::min<size_t>(items, ws.capacity);
  out.results.assign(n, 0);
  out.sm_of.assign(n, 0);
  c.copy_to_host(out.results.data(), ws.results, n * 8);
  c.copy_to_host(out.sm_of.data(), ws.sm_of, n * 4);
  return true;
}
