// Runs the kernels' own sources on the CPU: every block is a set of fibers, one per GPU thread,
// switching at barriers and warp collectives; blocks are placed on simulated SMs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test/sim_driver/cuda/sim_kernels.h"

namespace sim {

// Order in which the threads of a block run between two sync points.
enum class Order { forward, reverse, random };

// One kernel compiled from the sources for the host, with its parameter sizes in bytes.
struct HostKernel {
  const char* name;
  std::vector<uint32_t> param_sizes;
  void (*invoke)(void* const* params);  // reads each parameter with its own size
};
const std::vector<HostKernel>& host_kernels();
const HostKernel* find_host_kernel(const std::string& name);

// What the device is and how it misbehaves; set by the driver for every launch.
struct Hardware {
  uint32_t sms = 8;
  std::vector<uint32_t> sm_ids;  // the SM number each SM reports; empty: 0 .. sms-1
  int64_t bad_sm = -1;    // its warp shuffles flip a bit: everything it computes is wrong
  int64_t hang_sm = -1;   // a launch whose work ran on that SM alone never finishes
  Order order = Order::forward;
  uint64_t order_seed = 0;
  // Answers whether [address, address + bytes) lies inside one allocation.
  bool (*valid)(uint64_t address, size_t bytes) = nullptr;
  // The texture object behind a handle, or null.
  const TexView* (*texture)(uint64_t handle) = nullptr;
};

struct LaunchOutcome {
  int32_t code = 0;  // the driver's result code of the kernel (0, 700 illegal address, 719 failed)
  bool hung = false;
  int64_t fault_sm = -1;  // SM of the thread whose access failed first (700), -1 when none
  std::string detail;  // why it failed, for the simulator's own diagnostics
};

// Runs grid blocks of `block` threads, at most `resident` blocks at a time; `serial` numbers the
// launch (placement of blocks on SMs changes with it).
LaunchOutcome execute(const HostKernel& k, uint32_t grid, uint32_t block, void* const* params, const Hardware& hw,
                      uint32_t resident, uint64_t serial);

}  // namespace sim
