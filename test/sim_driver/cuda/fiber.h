// Cooperative fibers for the simulated GPU threads: a small stack each and a context switch of a
// few instructions, annotated for AddressSanitizer so the sanitizer builds follow every switch.
#pragma once
#include <cstddef>

namespace sim {

struct Fiber {
  void* sp = nullptr;          // saved stack pointer while switched out
  char* stack = nullptr;       // lowest address of the stack (null for the thread's own stack)
  size_t size = 0;
  void* fake_stack = nullptr;  // AddressSanitizer's bookkeeping across a switch
  const void* bottom = nullptr;  // the stack's bounds, told to AddressSanitizer on switches into it
  size_t bottom_size = 0;
  void (*main)(void*) = nullptr;
  void* arg = nullptr;
};

using FiberMain = void (*)(void* arg);

// Prepares `f` on a pooled stack to run main(arg) at its first switch. main must never return:
// it ends with fiber_exit.
void fiber_start(Fiber& f, FiberMain main, void* arg);
// Saves the running context in `from` and continues `to`.
void fiber_switch(Fiber& from, Fiber& to);
// Gives back the stack of a fiber that will never run again (a launch that failed midway).
void fiber_release(Fiber& f);
// Leaves a finished fiber for good, returning its stack to the pool, and continues `to`.
[[noreturn]] void fiber_exit(Fiber& self, Fiber& to);

}  // namespace sim
