// Memory and swap from /proc/meminfo (kB values).
#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"

namespace hw {

// Returns false and leaves bytes untouched when the value is missing or does not start with a
// digit, so the defaults set in mem() stand. A value of 2 becomes 2048 bytes.
static bool kb_field(std::string_view text, std::string_view key, uint64_t& bytes) {
  std::string_view v = field_after(text, key);
  if (v.empty() || v[0] < '0' || v[0] > '9') return false;
  bytes = take_u64(v) * 1024;
  return true;
}

Mem mem(const Env& env) {
  Mem m;
  std::string text;
  if (!read_kept(env, env.path("/proc/meminfo"), text, 65536)) return m;
  uint64_t mem_free = 0, buffers = 0, cached = 0, swap_free = 0, zswap = 0;
  kb_field(text, "MemTotal", m.total);
  kb_field(text, "MemFree", mem_free);
  kb_field(text, "Buffers", buffers);
  kb_field(text, "Cached", cached);
  if (!kb_field(text, "MemAvailable", m.avail)) m.avail = mem_free + buffers + cached;  // kernels before 3.14
  // The fields are unsigned: without this cap, an available figure above the total would make the
  // subtraction below wrap to a huge used value.
  if (m.avail > m.total) m.avail = m.total;
  m.used = m.total - m.avail;
  m.cached = cached + buffers;
  m.free = mem_free;
  kb_field(text, "SwapTotal", m.swap_total);
  kb_field(text, "SwapFree", swap_free);
  // Guards the same kind of wrap. If SwapFree is missing it stays 0, and all swap counts as used.
  m.swap_used = swap_free < m.swap_total ? m.swap_total - swap_free : 0;
  if (kb_field(text, "Zswap", zswap)) m.compressed = zswap;
  m.buffers = buffers;
  kb_field(text, "Shmem", m.shmem);
  // KReclaimable (4.20+) holds the reclaimable slab and other kernel memory the kernel can give back.
  if (!kb_field(text, "KReclaimable", m.reclaimable)) kb_field(text, "SReclaimable", m.reclaimable);
  kb_field(text, "Dirty", m.dirty);
  return m;
}

}  // namespace hw
