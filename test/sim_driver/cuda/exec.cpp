#include "test/sim_driver/cuda/exec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/mix.h"
#include "test/sim_driver/cuda/fiber.h"
#include "tester/kernels/kg_common.cuh"

namespace sim {
namespace {

constexpr uint32_t kWarp = 32;
// Shared memory a block may declare; the largest kernel takes 32 KiB plus its sums.
constexpr size_t kSharedBytes = 96 * 1024;
// Steps of a grid-stride loop a thread takes before the next thread's turn: few enough that the
// rows they touch (a grid's width apart) stay in the first-level cache for the neighbours.
constexpr uint32_t kLoopTurn = 8;
// Virtual cycles that pass between two reads of the clock.
constexpr uint64_t kCyclesPerRead = 256;

enum class St : uint8_t { ready, barrier, warp, done };

struct Block;

// One asynchronous copy waiting for its thread's wait.
struct PendingCopy {
  void* dst;
  const void* src;
  uint32_t group;  // commit number it belongs to; the open group is `committed`
};

struct Thread {
  Fiber fiber;
  kg_host::Regs regs{};
  Block* block = nullptr;
  St st = St::ready;
  bool started = false;
  uint32_t loop_left = kLoopTurn;  // kg_host::loop_left while the thread is switched out
  uint64_t clock = 0;
  std::vector<PendingCopy> copies;
  uint32_t committed = 0;  // groups closed so far
};

struct Warp {
  uint32_t live = 0;     // lanes not yet finished
  uint32_t arrived = 0;  // lanes waiting at the current collective
  uint32_t gen = 0;      // collectives completed; selects the exchange buffer
  uint32_t vals[2][kWarp] = {};
  // Operands of the product the warp's lanes are gathering; the last lane to arrive computes it.
  const kg_host::FragA* a[kWarp] = {};
  const u16* b[kWarp] = {};
  const kg_host::FragC* c[kWarp] = {};
  kg_host::FragC* d[kWarp] = {};
};


struct Block {
  uint32_t index = 0, sm = 0;
  std::vector<Thread> threads;
  std::vector<Warp> warps;
  uint32_t at_barrier = 0, done = 0;
  bool reached_barrier = false;
  uint64_t shuffles = 0;
  std::vector<std::pair<const void*, size_t>> sites;  // shared declaration -> offset
  size_t arena_used = 0;
  std::unique_ptr<char[]> arena{new char[kSharedBytes]};
};

struct Launch {
  const HostKernel* kernel = nullptr;
  void* const* params = nullptr;
  const Hardware* hw = nullptr;
  uint64_t serial = 0;
  Fiber scheduler;
  Thread* current = nullptr;
  bool atomics = false;  // a global atomic ran in this round
  // The pass over a block's threads under way: a thread that stops hands over straight to the next
  // ready one in the pass order, so a turn costs one context switch instead of two.
  Block* pass_block = nullptr;
  const std::vector<uint32_t>* pass = nullptr;
  size_t pass_at = 0;
  LaunchOutcome out;
};

static Launch* launch = nullptr;

Thread& self() { return *launch->current; }

void fail(int32_t code, const std::string& detail) {
  if (launch->out.code == 0) {
    launch->out.code = code;
    launch->out.detail = detail;
    if (launch->current && launch->current->block) launch->out.fault_sm = launch->current->block->sm;
  }
}

void thread_main(void* arg);

// The next thread of the pass that is ready to run, started if it never ran; null at the pass's end.
Thread* next_in_pass() {
  while (launch->pass_at < launch->pass->size()) {
    Thread& t = launch->pass_block->threads[(*launch->pass)[launch->pass_at++]];
    if (t.st != St::ready) continue;
    launch->current = &t;
    kg_host::regs = &t.regs;
    kg_host::loop_left = t.loop_left;
    if (!t.started) {
      t.started = true;
      fiber_start(t.fiber, thread_main, &t);
    }
    return &t;
  }
  return nullptr;
}

void thread_main(void* arg) {
  Thread& t = *static_cast<Thread*>(arg);
  launch->kernel->invoke(launch->params);
  Block& b = *t.block;
  t.st = St::done;
  ++b.done;
  // Lanes waiting at a collective no longer wait for this one.
  Warp& w = b.warps[t.regs.tid / kWarp];
  --w.live;
  if (w.arrived > 0 && w.arrived == w.live) {
    w.arrived = 0;
    ++w.gen;
    const uint32_t first = (t.regs.tid / kWarp) * kWarp;
    const uint32_t end = std::min<uint32_t>(first + kWarp, static_cast<uint32_t>(b.threads.size()));
    for (uint32_t i = first; i < end; ++i)
      if (b.threads[i].st == St::warp) b.threads[i].st = St::ready;
  }
  // The next thread takes its stack before this one's goes back to the pool.
  Thread* next = next_in_pass();
  fiber_exit(t.fiber, next ? next->fiber : launch->scheduler);
}

void suspend(St st) {
  Thread& t = self();
  t.st = st;
  t.loop_left = kg_host::loop_left;
  Thread* next = next_in_pass();
  fiber_switch(t.fiber, next ? next->fiber : launch->scheduler);
}

// Every live lane of the warp meets here; the last one to arrive releases the others.
void warp_sync() {
  Thread& t = self();
  Block& b = *t.block;
  Warp& w = b.warps[t.regs.tid / kWarp];
  if (++w.arrived == w.live) {
    w.arrived = 0;
    ++w.gen;
    const uint32_t first = (t.regs.tid / kWarp) * kWarp;
    const uint32_t end = std::min<uint32_t>(first + kWarp, static_cast<uint32_t>(b.threads.size()));
    for (uint32_t i = first; i < end; ++i)
      if (b.threads[i].st == St::warp) b.threads[i].st = St::ready;
    return;
  }
  suspend(St::warp);
}


// Order of one pass over the block's threads.
void pass_order(std::vector<uint32_t>& order, uint32_t n, uint64_t& rng) {
  order.resize(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  switch (launch->hw->order) {
    case Order::forward: break;
    case Order::reverse: std::reverse(order.begin(), order.end()); break;
    case Order::random:
      for (uint32_t i = n; i > 1; --i) {
        rng = splitmix64(rng);
        std::swap(order[i - 1], order[rng % i]);
      }
      break;
  }
}

enum class Step { running, finished, stuck };

// Runs the block's threads until every one waits at a barrier (then releases it) or has ended.
Step step(Block& b) {
  std::vector<uint32_t> order;
  uint64_t rng = launch->hw->order_seed ^ (launch->serial << 20) ^ b.index;
  const uint32_t n = static_cast<uint32_t>(b.threads.size());
  launch->pass_block = &b;
  launch->pass = &order;
  for (;;) {
    pass_order(order, n, rng);
    launch->pass_at = 0;
    // Threads run in the pass order, each handing over to the next until the pass is through.
    Thread* first = next_in_pass();
    if (!first) break;
    fiber_switch(launch->scheduler, first->fiber);
    launch->current = nullptr;
  }
  if (b.done == n) return Step::finished;
  if (b.at_barrier + b.done == n) {
    b.at_barrier = 0;
    b.reached_barrier = true;
    for (Thread& t : b.threads)
      if (t.st == St::barrier) t.st = St::ready;
    return Step::running;
  }
  return Step::stuck;
}

void start_block(Block& b, uint32_t index, uint32_t sm, uint32_t threads, uint32_t grid) {
  b.index = index;
  b.sm = sm;
  b.threads.assign(threads, Thread{});
  b.warps.assign((threads + kWarp - 1) / kWarp, Warp{});
  for (uint32_t i = 0; i < threads; ++i) {
    Thread& t = b.threads[i];
    t.block = &b;
    t.regs = kg_host::Regs{i, threads, index, grid, sm};
    ++b.warps[i / kWarp].live;
  }
  b.at_barrier = b.done = 0;
  b.reached_barrier = false;
  b.shuffles = 0;
  b.sites.clear();
  b.arena_used = 0;
}

// Fibers of a block that never finished (a failed launch) give their stacks back.
void abandon(Block& b) {
  for (Thread& t : b.threads)
    if (t.started && t.st != St::done) fiber_release(t.fiber);
}

}  // namespace

LaunchOutcome execute(const HostKernel& k, uint32_t grid, uint32_t block, void* const* params, const Hardware& hw,
                      uint32_t resident, uint64_t serial) {
  Launch L;
  L.kernel = &k;
  L.params = params;
  L.hw = &hw;
  L.serial = serial;
  Launch* outer = launch;
  launch = &L;
  // Block b runs on SM perm[b mod sms]: the placement changes with every launch.
  const uint32_t sms = std::max<uint32_t>(1, hw.sms);
  // Hardware SM numbers need not be contiguous: a block's SM is the number its SM reports.
  const bool numbered = hw.sm_ids.size() == sms;
  std::vector<uint32_t> perm(sms);
  for (uint32_t i = 0; i < sms; ++i) perm[i] = numbered ? hw.sm_ids[i] : i;
  const uint32_t slots = numbered ? *std::max_element(perm.begin(), perm.end()) + 1 : sms;
  uint64_t h = splitmix64(serial * 0x9E3779B97F4A7C15ull + 1);
  for (uint32_t i = sms; i > 1; --i) {
    h = splitmix64(h);
    std::swap(perm[i - 1], perm[h % i]);
  }
  resident = std::max<uint32_t>(1, resident);
  std::vector<std::unique_ptr<Block>> live, spare;
  std::vector<bool> sm_reached(slots, false);
  uint32_t next = 0;
  uint64_t rotation = 0;
  while (next < grid || !live.empty()) {
    while (live.size() < resident && next < grid) {
      std::unique_ptr<Block> b;
      if (spare.empty()) {
        b = std::make_unique<Block>();
      } else {
        b = std::move(spare.back());
        spare.pop_back();
      }
      start_block(*b, next, perm[next % sms], block, grid);
      ++next;
      live.push_back(std::move(b));
    }
    // Resident blocks advance in turn, one sync point each; the arbiter rotates the turn after
    // every round with global atomics, so consecutive work items land on different SMs.
    L.atomics = false;
    const size_t n = live.size();
    std::vector<bool> finished(n, false);
    for (size_t j = 0; j < n; ++j) {
      const size_t at = (j + rotation) % n;
      Block& b = *live[at];
      const Step s = step(b);
      if (s == Step::stuck) {
        fail(719, std::string(k.name) + ": threads of block " + std::to_string(b.index) +
                      " wait at different barriers or collectives");
        for (auto& blk : live) abandon(*blk);
        launch = outer;
        return L.out;
      }
      if (s == Step::finished) {
        finished[at] = true;
        if (b.reached_barrier) sm_reached[b.sm] = true;
      }
    }
    if (L.atomics) ++rotation;
    std::vector<std::unique_ptr<Block>> keep;
    for (size_t j = 0; j < n; ++j) (finished[j] ? spare : keep).push_back(std::move(live[j]));
    live = std::move(keep);
  }
  if (hw.hang_sm >= 0 && hw.hang_sm < static_cast<int64_t>(slots) && sm_reached[hw.hang_sm] &&
      std::count(sm_reached.begin(), sm_reached.end(), true) == 1)
    L.out.hung = true;
  launch = outer;
  return L.out;
}

}  // namespace sim

// The hardware layer's host form: what a kernel's thread sees of the simulated card.
namespace kg_host {

const Regs* regs = nullptr;

using sim::launch;
using sim::self;

void barrier() {
  sim::Thread& t = self();
  ++t.block->at_barrier;
  sim::suspend(sim::St::barrier);
}

u32 loop_left = sim::kLoopTurn;

void loop_turn() {
  loop_left = sim::kLoopTurn;
  sim::suspend(sim::St::ready);
}

u32 shfl_xor(u32 v, u32 mask) {
  sim::Thread& t = self();
  sim::Block& b = *t.block;
  sim::Warp& w = b.warps[t.regs.tid / sim::kWarp];
  const uint32_t lane = t.regs.tid % sim::kWarp;
  const uint32_t buf = w.gen & 1;
  w.vals[buf][lane] = v;
  sim::warp_sync();
  const uint32_t partner = lane ^ (mask & 31u);
  const uint32_t first = t.regs.tid - lane;
  u32 r = first + partner < b.threads.size() ? w.vals[buf][partner] : v;
  if (static_cast<int64_t>(b.sm) == launch->hw->bad_sm) {
    const uint64_t z = splitmix64(launch->serial << 32 ^ (uint64_t(b.index) << 20) ^ (b.shuffles++ << 5) ^ lane);
    r ^= 1u << (z & 31u);
  }
  return r;
}

u32 atomic_add(u32* p, u32 v) {
  launch->atomics = true;
  return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}

u64 clock64() {
  sim::Thread& t = self();
  t.clock += sim::kCyclesPerRead;
  return t.clock;
}

void* shared(const void* site, size_t bytes, size_t align) {
  sim::Block& b = *self().block;
  for (const auto& [s, offset] : b.sites)
    if (s == site) return b.arena.get() + offset;
  // The address itself is aligned, whatever the arena's own alignment.
  const uintptr_t base = reinterpret_cast<uintptr_t>(b.arena.get());
  const size_t offset = (base + b.arena_used + align - 1) / align * align - base;
  if (offset + bytes > sim::kSharedBytes) {
    std::fprintf(stderr, "kovra-sim: %s declares more shared memory than a block has\n", launch->kernel->name);
    std::abort();
  }
  b.arena_used = offset + bytes;
  b.sites.emplace_back(site, offset);
  return b.arena.get() + offset;
}

void poke(u32* p, u32 v) {
  const uint64_t address = reinterpret_cast<uintptr_t>(p);
  if (!launch->hw->valid || !launch->hw->valid(address, 4)) {
    sim::fail(700, std::string(launch->kernel->name) + ": store to address " + std::to_string(address));
    return;
  }
  *reinterpret_cast<volatile u32*>(p) = v;
}

Texel tex_fetch(u64 tex, float u, float w) {
  const sim::TexView* view = launch->hw->texture ? launch->hw->texture(tex) : nullptr;
  if (!view) {
    sim::fail(700, std::string(launch->kernel->name) + ": texture object " + std::to_string(tex) + " does not exist");
    return Texel{0, 0, 0, 0};
  }
  float out[4];
  sim::tex_sample(*view, u, w, out);
  return Texel{out[0], out[1], out[2], out[3]};
}

u16 half_of(float f) { return __builtin_bit_cast(u16, static_cast<_Float16>(f)); }
float float_of_half(u16 h) { return static_cast<float>(__builtin_bit_cast(_Float16, h)); }

namespace {

constexpr int32_t kMisaligned = 716;  // the driver's "misaligned address"

// The card refuses a fragment tile that is not 32-byte aligned or whose rows are not whole 16-byte
// units; so does the simulator, naming the kernel.
bool tile_ok(const void* tile, u32 ld, size_t element) {
  if (reinterpret_cast<uintptr_t>(tile) % 32 == 0 && (ld * element) % 16 == 0) return true;
  sim::fail(kMisaligned, std::string(launch->kernel->name) + ": fragment tile at " +
                             std::to_string(reinterpret_cast<uintptr_t>(tile)) + " with leading dimension " +
                             std::to_string(ld));
  return false;
}

// Element (row, col) of every fragment through the tile's own layout.
template <typename Frag, typename At>
void load_frag(Frag& f, const u16* tile, u32 ld, At at) {
  const uint32_t lane = regs->tid % sim::kWarp;
  if (!tile_ok(tile, ld, sizeof(u16))) {
    for (u16& h : f.h) h = 0;
    return;
  }
  for (uint32_t e = 0; e < 8; ++e) f.h[e] = tile[at(frag_row(lane, e), frag_col(lane, e))];
}

}  // namespace

void load_a_row(FragA& a, const u16* tile, u32 ld) {
  load_frag(a, tile, ld, [&](u32 row, u32 k) { return row * ld + k; });
}

void load_b_col(FragB& b, const u16* tile, u32 ld) {
  load_frag(b, tile, ld, [&](u32 k, u32 col) { return col * ld + k; });
}

void load_b_row(FragBRow& b, const u16* tile, u32 ld) {
  load_frag(b, tile, ld, [&](u32 k, u32 col) { return k * ld + col; });
}

void store_c_row(float* tile, const FragC& c, u32 ld) {
  if (!tile_ok(tile, ld, sizeof(float))) return;
  const uint32_t lane = regs->tid % sim::kWarp;
  for (uint32_t e = 0; e < 8; ++e) tile[frag_row(lane, e) * ld + frag_col(lane, e)] = c.x[e];
}

// Every output element sums its 16 products in k order, one fused multiply-add each. Like the card's
// instruction it is one warp collective: every lane leaves its operands, and the last lane to arrive
// computes all 32 lanes' results at once (each operand converted once, not once per lane that reads
// it) before the warp goes on.
void mma(FragC& d, const FragA& a, const u16 (&b)[8], const FragC& c) {
  sim::Thread& t = self();
  sim::Block& blk = *t.block;
  sim::Warp& w = blk.warps[t.regs.tid / sim::kWarp];
  const uint32_t lane = t.regs.tid % sim::kWarp;
  w.a[lane] = &a;
  w.b[lane] = b;
  w.c[lane] = &c;
  w.d[lane] = &d;
  if (w.arrived + 1 == w.live) {
    float af[16][16], bf[16][16];  // [row][k] and [k][col]
    for (uint32_t i = 0; i < 256; ++i) {
      af[i / 16][i % 16] = float_of_half(w.a[i / 8]->h[i % 8]);
      bf[i / 16][i % 16] = float_of_half(w.b[i / 8][i % 8]);
    }
    FragC out[sim::kWarp];
    const uint32_t first = t.regs.tid - lane;
    const uint32_t lanes = std::min<uint32_t>(sim::kWarp, static_cast<uint32_t>(blk.threads.size()) - first);
    for (uint32_t l = 0; l < lanes; ++l) {
      const uint32_t row = frag_row(l, 0);  // the lane's eight elements share one row of A
      for (uint32_t e = 0; e < 8; ++e) {
        const uint32_t col = frag_col(l, e);
        float acc = w.c[l]->x[e];
        for (uint32_t k = 0; k < 16; ++k) acc = __builtin_fmaf(af[row][k], bf[k][col], acc);
        out[l].x[e] = acc;
      }
    }
    // Written only after every operand was read: a lane's result may be its own or another's input.
    for (uint32_t l = 0; l < lanes; ++l) *w.d[l] = out[l];
  }
  sim::warp_sync();
}

void warp_sync() { sim::warp_sync(); }

void async_copy16(void* shared_dst, const void* global_src) {
  sim::Thread& t = self();
  sim::Block& b = *t.block;
  const uintptr_t dst = reinterpret_cast<uintptr_t>(shared_dst), src = reinterpret_cast<uintptr_t>(global_src);
  const std::string name = launch->kernel->name;
  if (dst % 16 != 0 || src % 16 != 0) {
    sim::fail(kMisaligned, name + ": asynchronous copy " + std::to_string(src) + " -> " + std::to_string(dst));
    return;
  }
  const uintptr_t arena = reinterpret_cast<uintptr_t>(b.arena.get());
  if (dst < arena || dst + 16 > arena + b.arena_used) {
    sim::fail(700, name + ": asynchronous copy to " + std::to_string(dst) + ", outside the block's shared memory");
    return;
  }
  if (!launch->hw->valid || !launch->hw->valid(src, 16)) {
    sim::fail(700, name + ": asynchronous copy from address " + std::to_string(src));
    return;
  }
  std::memset(shared_dst, 0xFF, 16);  // NaN halves and floats until the wait
  t.copies.push_back(sim::PendingCopy{shared_dst, global_src, t.committed});
}

void async_commit() { ++self().committed; }

void async_wait(u32 keep) {
  sim::Thread& t = self();
  // Groups below `done` complete; the open group is never waited for.
  const uint32_t done = t.committed >= keep ? t.committed - keep : 0;
  size_t kept = 0;
  for (const sim::PendingCopy& c : t.copies) {
    if (c.group < done) {
      std::memcpy(c.dst, c.src, 16);
    } else {
      t.copies[kept++] = c;
    }
  }
  t.copies.resize(kept);
}

}  // namespace kg_host
