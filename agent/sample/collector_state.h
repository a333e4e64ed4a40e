// The collector's private state and the values of one sample (shared by collector.cpp, metrics_document.cpp and prometheus.cpp only).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/sample/collector.h"
#include "agent/sample/energy.h"
#include "agent/sample/events.h"
#include "agent/sample/insights.h"
#include "agent/platform/dmi_memory.h"
#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/sample/disk_health.h"
#include "agent/sample/system_facts.h"
#include "agent/sample/updates.h"
#include "common/nvml.h"

struct PrevDisk {
  uint64_t read_bytes = 0, write_bytes = 0, read_ops = 0, write_ops = 0, read_ms = 0, write_ms = 0;
  double busy_s = NAN;
  bool valid = false;
};

struct CollectorState {
  hw::Env env;
  hw::ProbeCache cache;  // env.cache points here
  hw::Static st;
  hw::MemModules modules;  // read once: modules do not change while the machine runs
  Nvml nvml;
  hw::RaplMemo rapl;
  hw::ProcPathCache proc_paths;
  std::vector<hw::CpuTicks> prev_ticks;
  std::map<std::string, PrevDisk> prev_disk;
  std::map<std::string, std::pair<uint64_t, uint64_t>> prev_net;
  std::unordered_map<int32_t, double> prev_proc;
  double prev_proc_t = 0;
  double prev_self_cpu = -1;
  double last_t = 0;
  EnergyAccount energy;
  EventLog events;
  std::unique_ptr<SystemFacts> system;  // failed units and pending reboot, asked on its own thread
  std::unique_ptr<DiskHealthWatch> health;  // drive health records, read by smartctl on its own thread
  std::unique_ptr<PendingUpdates> updates;   // pending package updates, asked of apt on its own thread
};

struct DiskRates {
  double r = 0, w = 0, riops = 0, wiops = 0, busy = 0;
  double rlat = 0, wlat = 0;  // milliseconds per operation completed in the interval; 0 when none
};

struct NetRates {
  double rx = 0, tx = 0;
};

struct ProcRow {
  int32_t pid = 0;
  std::string name;
  std::string cmd;
  double cpu = 0;
  uint64_t rss = 0;
};

// Everything one sample measured, ready to be written out.
struct Sample {
  double ts = 0;
  bool full = false;
  double uptime = 0;
  double self_cpu = 0;
  uint64_t self_rss = 0;

  double cpu_pct = 0;
  std::array<double, 3> load = {NAN, NAN, NAN};
  hw::Pressure psi;
  hw::CpuPolicy policy;
  SystemFactsSnapshot system;
  UpdateCounts updates;
  std::vector<double> core_pct;
  std::vector<uint64_t> d_busy, d_total;
  std::vector<double> freqs;
  double freq_mhz = NAN, freq_max_mhz = NAN;
  std::vector<double> pkg_temp, pkg_crit;
  int hot = -1;
  double cpu_temp = NAN, cpu_crit = 100;
  std::string cpu_label = "CPU";

  std::vector<hw::Temp> temps;
  std::string temps_note;
  std::vector<GpuTelemetry> nv;
  std::vector<hw::Gpu> gpus;
  double gpu_w = NAN, cpu_w = NAN, measured_w = 0, wall_w = 0;
  std::string cpu_w_note;  // why cpu_w is missing, when the reason is known

  hw::Mem mem;
  double mem_pct = 0;
  std::vector<hw::Disk> disks;
  std::vector<DiskRates> disk_rates;
  std::map<std::string, hw::SmartReading> health;  // latest health record per drive name
  std::vector<hw::Net> nets;
  std::vector<NetRates> net_rates;
  std::vector<hw::Fan> fans;
  std::vector<hw::Battery> batteries;
  std::vector<ProcRow> by_cpu, by_mem;
  std::vector<Insight> insights;
};

// The latest sample as it is kept for the formats written on request (/metrics): the sample and
// the few facts beside it that its figures need.
struct HeldSample {
  Sample s;
  std::string host;
  double today_wh = 0;
  double price_kwh = 0;
  std::string currency;
};

// The metrics document of one sample.
std::string metrics_document(const Sample& s, const CollectorState& st, const Config& config);
// The texts of the set clock-throttle reason bits, in bit order.
std::vector<std::string> throttle_texts(uint64_t mask);
