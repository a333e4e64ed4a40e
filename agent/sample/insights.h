// Plain-language observations about one sample, most serious first.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/sample/readings.h"

struct Insight {
  std::string lvl;   // "crit", "warn", "info" or "ok"
  std::string text;
  std::string key;   // empty when the insight is not tracked as an event
  double value = NAN;  // tracked as the event's peak
};

// Everything the insight rules look at, taken from one sample.
struct InsightInput {
  std::string cpu_label = "CPU";  // "CPU", or "CPU 2" on a machine with several packages
  double cpu_temp = NAN;
  double cpu_crit = 100;
  double cpu_pct = 0;         // overall processor use
  double gpu_temp = NAN;      // of the chosen graphics processor
  double gpu_util = NAN;
  struct DiskTemp {
    std::string model;
    double temp = NAN;
  };
  std::vector<DiskTemp> disk_temps;
  uint64_t mem_total = 0, mem_avail = 0, swap_used = 0;
  std::vector<DiskUse> fs;
  std::string top_proc;       // name of the process using the most processor time
  double top_proc_cpu = NAN;  // its %; NaN when there is no process list
  std::string temps_note;
  double wall_w = 0;
  // Drives whose health record asks for attention.
  struct DiskAttention {
    std::string disk;   // kernel name, which keys the event
    std::string model;
    bool failing = false;  // else it only needs watching
    std::string reasons;   // in plain words, comma-separated
  };
  std::vector<DiskAttention> disk_attention;
};

std::vector<Insight> build_insights(const InsightInput& in);
