// One agent sample: probes, rates, the metrics document, the history point and the guard's readings.
#pragma once
#include <cmath>
#include <memory>
#include <string>

#include "agent/platform/hw.h"
#include "agent/sample/readings.h"

struct Config;
struct CollectorState;
struct HeldSample;

// One sample of the history ring; NaN where nothing was measured.
struct HistoryPoint {
  double t = NAN;         // wall time at the end of the sample
  double cpu = NAN;       // overall processor use, %
  double cpu_temp = NAN;  // hottest processor package
  double gpu = NAN;       // utilisation of the chosen graphics processor
  double gpu_temp = NAN;
  double ram = NAN;       // memory use, %
  double cpu_w = NAN;
  double gpu_w = NAN;
  double wall_w = NAN;    // estimate at the wall socket
  double net_rx = NAN;    // bytes per second over all interfaces
  double net_tx = NAN;
};

class Collector {
 public:
  // `env` points the probes at another root and clock; only tests pass it.
  explicit Collector(const Config& config, hw::Env env = hw::Env());
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Refreshes doc, point and readings. Full mode adds the process lists and the slower queries.
  void sample(bool full);
  // Asks systemd for the failed units now, on this thread (the collector's own thread asks once a minute).
  void refresh_system_facts();
  // Reads every drive's health record now, on this thread (the drives of the last sample).
  void refresh_disk_health();
  // Asks apt for the pending updates now, on this thread.
  void refresh_updates();

  std::unique_ptr<CollectorState> state;
  const Config& config;
  std::string doc;      // the latest metrics document
  HistoryPoint point;   // the latest history point
  Readings readings;    // the latest readings for the guard
  std::shared_ptr<const HeldSample> held;  // the latest sample itself, never changed once made
};
