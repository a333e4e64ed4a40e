// The sampler thread: live telemetry of every card, sensor lines for the run journal and the
// over-temperature stop.
#include <thread>

#include "tester/base/clocks.h"
#include "tester/run/runner.h"

void Runner::sampler() {
  TempWatch watch;
  while (!sampler_exit_.load()) {
    if (device_.nvml_ok()) {
      std::vector<GpuTelemetry> tel = device_.sample();
      int step;
      {
        std::lock_guard<std::mutex> lk(state_mutex_);
        step = rec_.cur_step;
      }
      int k = run_nvml_.load();
      bool on_card = running_.load() && k >= 0 && static_cast<size_t>(k) < tel.size();
      double temp = -1;
      if (on_card) {
        const GpuTelemetry& t = tel[static_cast<size_t>(k)];
        push(step, sensor_line(t));
        std::lock_guard<std::mutex> lk(state_mutex_);
        rec_.cur_temp = t.temp;
        rec_.cur_clk = t.clk;
        rec_.cur_power = t.power;
        temp = t.temp;
      }
      if (watch.sample(on_card, temp, stop_temp_.load()) && !temp_stop_.exchange(true)) stopping_.store(true);
    }
    // Short slices keep the exit prompt; the period is re-read so a change applies at once.
    double began = mono_now();
    for (;;) {
      if (sampler_exit_.load()) break;
      double left = began + sample_ms_.load() / 1000.0 - mono_now();
      if (left <= 0) break;
      std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.1 ? left : 0.1));
    }
  }
}
