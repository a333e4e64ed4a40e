// What the probes keep between samples so that a sample reads values, not fixed facts: open
// descriptors of the files read every time, directory listings and the facts found under them.
// One per Collector, used by the sampling thread only (no lock). A probe called without one (an Env
// whose cache is null) reads everything afresh.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/platform/hw.h"
#include "agent/platform/mounts.h"
#include "agent/platform/sysfs.h"

namespace hw {

// One hwmon sensor input with the facts beside it (label, critical temperature).
struct HwmonInput {
  std::string input;  // full path of tempN_input / fanN_input
  std::string label;  // tempN_label, may be empty
  long index = 0;
  double crit = 0;    // tempN_crit scaled, 0 = none
};

struct HwmonChip {
  std::string name;          // the chip's "name" file
  std::string device_model;  // device/model (drives)
  std::vector<HwmonInput> temps, fans;
};

struct HwmonCache {
  std::vector<std::string> listing;  // /sys/class/hwmon entries the chips were read from
  std::vector<HwmonChip> chips;
  bool valid = false;
};

// Facts of one whole disk that stay while the device list stays.
struct DiskFacts {
  std::string name, model, type, fw, link;
  std::string dir;        // /sys/block/<name> under the root
  std::string temp_path;  // its hwmon temp1_input, empty when none
};

struct DiskCache {
  std::string key;  // the diskstats device names and numbers the facts were read for
  bool listed = false;
  std::vector<DiskFacts> disks;
};

// mountinfo kept open: the kernel flags it (POLLPRI) when the mount table changes.
struct MountCache {
  int fd = -1;
  bool valid = false;
  std::vector<MountEntry> mounts;
  ~MountCache();
};

struct ProbeCache {
  std::unordered_map<std::string, KeptFile> files;  // by full path
  HwmonCache hwmon;
  DiskCache disks;
  MountCache mounts;
  // Network interface facts by name: 1 = has a device (physical), 2 = wireless.
  std::unordered_map<std::string, uint8_t> net_facts;
  size_t proc_fd_budget = 0;  // descriptors the process probe may keep open
  ProbeCache();
  ProbeCache(const ProbeCache&) = delete;
  ProbeCache& operator=(const ProbeCache&) = delete;
};

// Reads a file through the Env's cache when it has one, else directly.
bool read_kept(const Env& env, const std::string& full_path, std::string& out, size_t cap = 1 << 20);
std::string read_kept_text(const Env& env, const std::string& full_path);
bool read_kept_u64(const Env& env, const std::string& full_path, uint64_t& v);
bool read_kept_i64(const Env& env, const std::string& full_path, int64_t& v);

}  // namespace hw
