#include "test/sim_driver/cuda/fiber.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#if SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "the simulated GPU's fiber switch is written for x86-64"
#endif

namespace sim {
namespace {

#if SIM_ASAN
constexpr size_t kStackBytes = 256 * 1024;  // instrumented frames are larger
#else
constexpr size_t kStackBytes = 64 * 1024;
#endif

// Different starting offsets of the stacks, one cache line apart.
constexpr size_t kStackColors = 256;

// Stacks are kept for the life of the process: launches start and end thousands of fibers.
static std::vector<char*> free_stacks;

char* take_stack() {
  if (!free_stacks.empty()) {
    char* s = free_stacks.back();
    free_stacks.pop_back();
    return s;
  }
  void* p = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                 -1, 0);
  if (p == MAP_FAILED) std::abort();
  return static_cast<char*>(p);
}

void before_switch(Fiber& from, Fiber& to, bool exiting) {
#if SIM_ASAN
  __sanitizer_start_switch_fiber(exiting ? nullptr : &from.fake_stack, to.bottom, to.bottom_size);
#else
  (void)from, (void)to, (void)exiting;
#endif
}

void after_switch(Fiber& self, Fiber* prev) {
#if SIM_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self.fake_stack, &bottom, &size);
  // The first switch away from the thread's own stack tells us its bounds.
  if (prev && !prev->stack && !prev->bottom) {
    prev->bottom = bottom;
    prev->bottom_size = size;
  }
#else
  (void)self, (void)prev;
#endif
}

}  // namespace
}  // namespace sim

// Saves the callee-saved registers on the current stack, stores the stack pointer in *save,
// switches to `next` and restores the same from there. The floating-point control words are not
// switched: no kernel changes rounding modes.
extern "C" void kovra_sim_swap(void** save, void* next);
asm(R"(
  .text
  .p2align 4
  .type kovra_sim_swap,@function
kovra_sim_swap:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size kovra_sim_swap, .-kovra_sim_swap
)");

namespace sim {
namespace {

static Fiber* entering = nullptr;   // the fiber being started
static Fiber* coming_from = nullptr;

[[noreturn]] void fiber_entry() {
  Fiber& self = *entering;
  after_switch(self, coming_from);
  self.main(self.arg);
  std::abort();  // main ends with fiber_exit
}

}  // namespace

void fiber_start(Fiber& f, FiberMain main, void* arg) {
  if (!f.stack) {
    f.stack = take_stack();
    f.size = kStackBytes;
  }
  f.bottom = f.stack;
  f.bottom_size = f.size;
  f.fake_stack = nullptr;
#if SIM_ASAN
  // A pooled stack still carries the redzones of the fiber that last ran on it and never unwound.
  __asan_unpoison_memory_region(f.stack, f.size);
#endif
  f.main = main;
  f.arg = arg;
  // Stacks are mapped at multiples of their size, so their tops would all fall in the same cache sets
  // and evict each other at every switch among a block's hundreds of fibers; each stack starts a
  // different number of cache lines below its top instead.
  const size_t color = (reinterpret_cast<uintptr_t>(f.stack) / kStackBytes % kStackColors) * 64;
  auto* top = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(f.stack + f.size - color) & ~uintptr_t(15));
  uint64_t* sp = top;
  *--sp = 0;                                              // return address of the entry: never used
  *--sp = reinterpret_cast<uint64_t>(&fiber_entry);       // where the first switch returns to
  for (int i = 0; i < 6; ++i) *--sp = 0;                  // rbp rbx r12 r13 r14 r15
  f.sp = sp;
}

void fiber_switch(Fiber& from, Fiber& to) {
  before_switch(from, to, false);
  entering = &to;
  coming_from = &from;
  kovra_sim_swap(&from.sp, to.sp);
  after_switch(from, coming_from);
}

void fiber_release(Fiber& f) {
  if (f.stack) free_stacks.push_back(f.stack);
  f.stack = nullptr;
}

void fiber_exit(Fiber& self, Fiber& to) {
  free_stacks.push_back(self.stack);  // not reused before this switch completes: one OS thread
  self.stack = nullptr;
  before_switch(self, to, true);
  entering = &to;
  coming_from = &self;
  void* discard = nullptr;
  kovra_sim_swap(&discard, to.sp);
  std::abort();
}

}  // namespace sim
