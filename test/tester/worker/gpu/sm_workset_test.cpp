// Work-set preparation against the simulated driver, in process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/sm_workset.h"

namespace {

// Binds the simulator with the given memory size and makes a context on device 0.
bool open_sim(Cuda& c, const char* vram_mb) {
  setenv("KOVRA_CUDA_LIB", KOVRA_SIM_LIB, 1);
  setenv("KOVRA_SIM_VRAM_MB", vram_mb, 1);
  std::string err;
  if (!c.load(err)) return false;
  cu::Device dev = 0;
  if (c.device_get(&dev, 0) != 0 || c.ctx_create(&c.context, cu::kCtxMapHost, dev) != 0) return false;
  c.sm_count = 8;
  return true;
}

TEST(WorkSet, MatrixBufferNeedsHalfAGigabyte) {
  Cuda c;
  ASSERT_TRUE(open_sim(c, "500"));
  WorkSet ws;
  EXPECT_FALSE(prepare(c, "kg_sgemm", ws));
  EXPECT_EQ(c.last_error, "not enough free video memory");
  EXPECT_EQ(ws.capacity, 8u * 256);
  // The small buffers came first and stay usable.
  const uint32_t ctl[8] = {0, 3, 1, 0xFFFFFFFFu, 7, 1, 0, 0};
  EXPECT_EQ(c.copy_to_device(ws.ctl, ctl, sizeof ctl), 0);
  EXPECT_NE(c.copy_to_device(ws.ctl, ctl, 64), 0) << "the control record is 32 bytes";
}

}  // namespace
