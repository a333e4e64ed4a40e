// The device query of `--worker --info`: one "info" line describing every CUDA device.
#include <cstdio>
#include <string>

#include "common/json_writer.h"
#include "common/nvml.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/gpu_info.h"

namespace {

// Works on a device number alone, with no context. A failed query prints as 0 in the info line,
// the same as a real zero.
int attribute(const Cuda& c, int code, cu::Device dev) {
  int v = 0;
  c.device_attribute(&v, code, dev);  // a failed query leaves 0
  return v;
}

}  // namespace

// 12040 gives 12040 / 1000 = 12 and 40 / 10 = 4, so "12.4"; the last digit is dropped.
std::string cuda_version_text(int v) {
  return std::to_string(v / 1000) + "." + std::to_string((v % 1000) / 10);
}

std::string pci_bus_text(int domain, int bus, int device) {
  return nvml_bus_text(static_cast<unsigned>(domain), static_cast<unsigned>(bus), static_cast<unsigned>(device));
}

int gpu_info(const TestArgs&) {
  Cuda c;
  JsonWriter w;
  w.begin_object().kv("ev", ev::kInfo);
  std::string error;
  // A missing or refusing driver is an answer, not a failure of the query: the line carries
  // cuda=false with the reason, and the return value is 0 either way.
  if (!c.load(error)) {
    w.kv("cuda", false).kv("error", error).end();
    emit_line(w);
    return 0;
  }
  // Starting from 0 means that a failed count query yields an empty gpus array instead of a loop
  // over garbage.
  int version = 0, count = 0;
  c.driver_version(&version);
  c.device_count(&count);
  w.kv("cuda", true).kv("cuda_version", cuda_version_text(version));
  w.key("gpus").begin_array();
  for (int i = 0; i < count; ++i) {
    cu::Device dev = 0;
    c.device_get(&dev, i);
    char name[128] = {};
    c.device_name(name, sizeof name, dev);
    // Guarantees a terminator even if the name filled the whole buffer, since the writer takes it
    // as a C string.
    name[sizeof name - 1] = 0;
    size_t mem = 0;
    c.device_total_mem(&mem, dev);
    // The shift by 20 turns bytes into MiB: 8589934592 becomes 8192.
    w.begin_object()
        .kv("index", i)
        .kv("name", name)
        .kv("vram_mb", static_cast<uint64_t>(mem) >> 20)
        .kv("sms", attribute(c, cu::kAttrMultiprocessorCount, dev))
        .kv("cc", std::to_string(attribute(c, cu::kAttrComputeCapabilityMajor, dev)) + "." +
                      std::to_string(attribute(c, cu::kAttrComputeCapabilityMinor, dev)))
        .kv("clock_mhz", attribute(c, cu::kAttrClockRate, dev) / 1000)
        .kv("mem_clock_mhz", attribute(c, cu::kAttrMemoryClockRate, dev) / 1000)
        .kv("bus_width", attribute(c, cu::kAttrGlobalMemoryBusWidth, dev))
        .kv("l2_kb", attribute(c, cu::kAttrL2CacheSize, dev) / 1024)
        .kv("bus", pci_bus_text(attribute(c, cu::kAttrPciDomainId, dev), attribute(c, cu::kAttrPciBusId, dev),
                                attribute(c, cu::kAttrPciDeviceId, dev)))
        .end();
  }
  // Closes the gpus array and then the outer object; the line must be complete before it is
  // emitted.
  w.end().end();
  emit_line(w);
  return 0;
}
