// Live telemetry of every card: the live document, the journal's sensor lines, the over-temperature
// watch, and the clock locks of clock steps.
#include "common/json_writer.h"
#include "tester/device/device_info.h"

bool TempWatch::sample(bool run_active, double temp, double limit) {
  // A negative temperature counts as no reading and breaks the streak. A value equal to the limit
  // is hot: with limit 90, samples 90, 91, 89, 92 count 1, 2, 0, 1.
  if (!run_active || temp < 0 || temp < limit) {
    count = 0;
    return false;
  }
  ++count;
  // Stays true for each further hot sample until a cool one or an idle run resets the count.
  return count >= 3;
}

std::string live_document(const std::vector<GpuTelemetry>& tel) {
  JsonWriter w;
  w.begin_array();
  for (size_t i = 0; i < tel.size(); ++i) {
    // The list position is written as the "nvml" index, and used memory is shifted from bytes to
    // MiB: 1073741824 >> 20 is 1024.
    const GpuTelemetry& t = tel[i];
    w.begin_object()
        .kv("nvml", static_cast<uint64_t>(i))
        .kv("name", t.name)
        .kv("bus", t.bus)
        .kv("temp", t.temp)
        .kv("clk", t.clk)
        .kv("mem_clk", t.clk_mem)
        .kv("power", t.power)
        .kv("limit", t.limit)
        .kv("util", t.util)
        .kv("fan", t.fan)
        .kv("vram_used_mb", t.vram_used >> 20)
        .kv("throttle", t.throttle)
        .kv("pstate", t.pstate)
        .end();
  }
  w.end();
  return w.text();
}

std::string sensor_line(const GpuTelemetry& t) {
  JsonWriter w;
  w.begin_object()
      .kv("ev", "sensor")
      .kv("temp", t.temp)
      .kv("clk", t.clk)
      .kv("mem_clk", t.clk_mem)
      .kv("power", t.power)
      .kv("util", t.util)
      .kv("fan", t.fan)
      .kv("throttle", t.throttle)
      .end();
  return w.text();
}

std::vector<GpuTelemetry> DeviceInfo::sample() {
  if (!nvml_ok_) return {};
  std::vector<GpuTelemetry> tel = nvml_.read(false);
  // The text is built before locking, so readers wait only for the move.
  std::string doc = live_document(tel);
  std::lock_guard<std::mutex> lk(mutex_);
  live_ = std::move(doc);
  return tel;
}

bool DeviceInfo::lock_clock(const GpuDesc& gpu, int mhz) {
  // Both values are checked before the casts, where a negative clock would turn into a huge
  // unsigned one.
  if (gpu.nvml < 0 || mhz <= 0) return false;
  return nvml_.lock_clock(gpu.nvml, static_cast<unsigned>(mhz), static_cast<unsigned>(mhz)) == 0;
}

void DeviceInfo::reset_clock(const GpuDesc& gpu) {
  if (gpu.nvml >= 0) nvml_.reset_clock(gpu.nvml);
}
