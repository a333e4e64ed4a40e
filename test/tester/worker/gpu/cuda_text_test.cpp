// Error texts, version and bus formats, and the host-side operand data.
#include <gtest/gtest.h>

#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/gpu_info.h"
#include "tester/worker/gpu/sm_workset.h"

namespace {

// Tests the text and sizing helpers without a card or driver: a default Cuda object has its driver
// hook filled by hand or left empty, and the other helpers are plain functions of their arguments.
// fake_text stands in for the driver's error lookup and knows a single code.
cu::Result fake_text(cu::Result code, const char** text) {
  if (code != 700) return 1;
  *text = "an illegal memory access was encountered";
  return 0;
}

TEST(CudaText, ErrstrWithAndWithoutDriverText) {
  Cuda c;
  EXPECT_EQ(c.errstr(700), "CUDA error 700");
  c.error_text = fake_text;
  EXPECT_EQ(c.errstr(700), "an illegal memory access was encountered (700)");
  // fake_text refuses 719 and leaves the text unset, so errstr must fall back to the bare number.
  EXPECT_EQ(c.errstr(719), "CUDA error 719");
}

TEST(CudaText, CheckSetsLastError) {
  Cuda c;
  EXPECT_TRUE(c.check(0, "alloc"));
  EXPECT_EQ(c.last_error, "");
  EXPECT_FALSE(c.check(2, "alloc"));
  EXPECT_EQ(c.last_error, "alloc: CUDA error 2");
}

TEST(CudaText, KernelLookupOfAnAbsentNameIsNull) {
  Cuda c;
  EXPECT_FALSE(c.has_kernel("kg_gemm"));
  // operator[] inserts the name with an empty value; being in the map must not count as having the
  // kernel.
  c.kernels["kg_gemm"];
  EXPECT_FALSE(c.has_kernel("kg_gemm"));
}

TEST(CudaText, DriverVersion) {
  const std::pair<int, const char*> cases[] = {{12020, "12.2"}, {11080, "11.8"}, {12000, "12.0"}, {13010, "13.1"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(cuda_version_text(v), text);
}

TEST(CudaText, PciBus) {
  EXPECT_EQ(pci_bus_text(0, 1, 0), "01:00.0");
  EXPECT_EQ(pci_bus_text(0, 0x2b, 0x1f), "2b:1f.0");
  EXPECT_EQ(pci_bus_text(0, 0, 0), "00:00.0");
  // Another PCI domain is named, so its card is never taken for the one on the same bus of domain 0.
  EXPECT_EQ(pci_bus_text(1, 1, 0), "0001:01:00.0");
  // Fields are hexadecimal, with four digits for the domain and two each for bus and device.
  EXPECT_EQ(pci_bus_text(0x10de, 0x2b, 0x1f), "10de:2b:1f.0");
}

TEST(CudaText, LoadFailsWithoutDriver) {
  // The variable belongs to the whole process, hence the unsetenv before later tests run.
  setenv("KOVRA_CUDA_LIB", "/nonexistent/libcuda.so.1", 1);
  Cuda c;
  std::string err;
  EXPECT_FALSE(c.load(err));
  EXPECT_EQ(err, "NVIDIA driver (CUDA) not found");
  unsetenv("KOVRA_CUDA_LIB");
}

TEST(Operands, TensorHalvesHaveMagnitudeInQuarterToOne) {
  for (uint32_t w : host_operands("kg_tensor", 256)) {
    for (uint32_t h : {w >> 16, w & 0xFFFFu}) {
      // Masks off the sign bit of each 16-bit half, so negative operands pass by magnitude.
      const uint32_t magnitude = h & 0x7FFFu;
      EXPECT_GE(magnitude, 0x3400u);  // 0.25
      EXPECT_LT(magnitude, 0x3C00u);  // 1.0
    }
  }
  const std::vector<uint32_t> words = host_operands("kg_smem", 256);
  // Guards against a buffer filled with one repeated word.
  EXPECT_NE(words[0], words[1]);
}

TEST(Operands, GemmBufferSize) {
  constexpr uint64_t MiB = 1ull << 20;
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 512 * MiB},                    // raised to the minimum
      {800 * MiB, 512 * MiB},            // 480 MiB is below the minimum
      {10000 * MiB, 5952 * MiB},         // 6000 MiB rounded down to 64 MiB
      {100000ull * MiB, 14336 * MiB},    // capped at 14 GiB
  };
  // For 10000 MiB: 60 % is 6000, which holds 93 whole steps of 64, giving 5952.
  for (const auto& [free_bytes, size] : cases) EXPECT_EQ(gemm_buffer_bytes(free_bytes), size) << free_bytes;
}

}  // namespace
