// What the tester knows about the machine: the cards a worker finds, versions, the disks on offer,
// the information document with presets and catalog, and the live telemetry of every card.
//
// Concurrency: every method may run on any thread at once. `mutex_` guards the documents and their
// inputs (disks, cards, error, CUDA version, info, live); `refresh_mutex_` lets one refresh run at a
// time and is taken before `mutex_`. The NVML binding and the clock-lock method are fixed at
// construction. No other lock is taken while these are held.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "common/nvml.h"
#include "tester/plan/plans.h"

// Consecutive over-temperature samples of the card under test; three in a row stop the run.
struct TempWatch {
  int count = 0;
  // Feeds one sample; true when this sample makes the third consecutive hot one.
  bool sample(bool run_active, double temp, double limit);
};

// The live document: one object per NVML device.
std::string live_document(const std::vector<GpuTelemetry>& tel);
// The "sensor" journal event of the card under test.
std::string sensor_line(const GpuTelemetry& t);

class DeviceInfo {
 public:
  // Binds NVML; `exe_path` is the program started as `--worker --info`.
  explicit DeviceInfo(std::string exe_path);
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  bool nvml_ok() const { return nvml_ok_; }
  // "nvml" when clocks can be locked.
  const std::string& clock_lock() const { return clock_lock_; }
  // The driver version NVML reports; "" without NVML.
  std::string driver() const;

  // Asks a worker for the cards and rebuilds the information document.
  void refresh();
  std::string info_json() const;
  std::string live_json() const;
  std::string cuda_version() const;
  std::vector<CatalogEntry> catalog(const GpuDesc& gpu, bool card) const;
  // What a run request is checked against: the cards, the information error and the disks.
  void start_facts(std::vector<GpuDesc>& gpus, std::string& error, std::vector<DiskTarget>& disks) const;

  // Reads every card once and keeps the live document; empty without NVML.
  std::vector<GpuTelemetry> sample();
  bool lock_clock(const GpuDesc& gpu, int mhz);
  void reset_clock(const GpuDesc& gpu);

 private:
  const std::string exe_path_;
  Nvml nvml_;
  bool nvml_ok_ = false;
  std::string clock_lock_;

  std::mutex refresh_mutex_;
  mutable std::mutex mutex_;
  std::vector<DiskTarget> disks_;
  std::vector<GpuDesc> gpus_;
  std::string error_;
  std::string cuda_version_;
  std::string info_;
  std::string live_ = "[]";
};
