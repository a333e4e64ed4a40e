// What one agent sample hands to the guard. The collector refills one of these per sample;
// the sampling thread passes it to Guard::step.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "agent/platform/smart.h"

struct DiskUse {
  std::string mount;
  double used_pct = 0;  // 0 to 100
};

// The latest health record of one drive (read every few minutes, carried by every sample).
struct DiskHealthReading {
  std::string disk;   // kernel name: nvme0n1, sda
  std::string model;
  hw::SmartReading smart;
};

struct Readings {
  double cpu_temp = std::numeric_limits<double>::quiet_NaN();   // °C, NaN when none
  double gpu_temp = std::numeric_limits<double>::quiet_NaN();   // hottest graphics processor, NaN when none
  double disk_temp = std::numeric_limits<double>::quiet_NaN();  // hottest drive, NaN when none
  double cpu_crit = 95;          // critical temperature of the hottest package; 100 when unknown
  std::string disk_temp_name;    // drive that gave disk_temp
  uint64_t mem_total = 0;        // bytes
  uint64_t mem_avail = 0;        // bytes
  std::vector<DiskUse> disks;    // one per file system
  std::vector<DiskHealthReading> disk_health;  // one per physical drive
};
