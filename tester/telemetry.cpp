// The sampler thread: live telemetry of every card, sensor lines for the run journal, the
// over-temperature stop, and the periodic kernel-log import.
#include <thread>

#include "common/json_writer.h"
#include "tester/run_time.h"
#include "tester/runner.h"

// Counts hot samples in a row and returns true from the third on: with limit 90, readings 91, 92,
// 90 trip it, while 91, 92, 89, 91 leave the count at one. A negative temp or an inactive run also
// starts the count over.
bool TempWatch::sample(bool run_active, double temp, double limit) {
  if (!run_active || temp < 0 || temp < limit) {
    count = 0;
    return false;
  }
  ++count;
  return count >= 3;
}

namespace {

// Takes the whole card list; each "nvml" value is the position in tel, the same index run_nvml
// uses in the sampler.
std::string live_document(const std::vector<GpuTelemetry>& tel) {
  JsonWriter w;
  w.begin_array();
  for (size_t i = 0; i < tel.size(); ++i) {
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

}  // namespace

void Runner::sampler() {
  TempWatch watch;
  while (!sampler_exit.load()) {
    if (nvml_ok) {
      std::vector<GpuTelemetry> tel = nvml.read(false);
      std::string doc = live_document(tel);
      int step;
      {
        // The document is built before the lock, so state_mutex covers just the copy and the read
        // of cur_step.
        std::lock_guard<std::mutex> lk(state_mutex);
        live = doc;
        step = cur_step;
      }
      int k = run_nvml.load();
      // k comes from another thread and tel from this round's read, so both bounds are checked
      // before indexing.
      bool on_card = running.load() && k >= 0 && static_cast<size_t>(k) < tel.size();
      // Stays -1 when no run is on a listed card, which clears the watch.
      double temp = -1;
      if (on_card) {
        const GpuTelemetry& t = tel[static_cast<size_t>(k)];
        push(step, sensor_line(t));
        std::lock_guard<std::mutex> lk(state_mutex);
        cur_temp = t.temp;
        cur_clk = t.clk;
        cur_power = t.power;
        temp = t.temp;
      }
      // temp_stop is set before stopping, so the cause is in place once stopping shows. The
      // exchange keeps later hot samples from storing stopping again.
      if (watch.sample(on_card, temp, stop_temp.load()) && !temp_stop.exchange(true)) stopping.store(true);
    }
    if (wall_now() - log_import_t.load() > 60) import_journal();
    // Short slices keep the exit prompt; the period is re-read so a change applies at once.
    double began = mono_now();
    // The wait counts from the end of the round's work. Lowering sample_ms from 5000 to 500 after
    // 0.6 s makes left negative, so the next round starts.
    for (;;) {
      if (sampler_exit.load()) break;
      double left = began + sample_ms.load() / 1000.0 - mono_now();
      if (left <= 0) break;
      std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.1 ? left : 0.1));
    }
  }
}
