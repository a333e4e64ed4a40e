// Local block-device file systems from /proc/self/mountinfo (internal to the disk probe).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/hw.h"

namespace hw {

struct MountEntry {
  uint32_t major = 0, minor = 0;
  std::string mount;   // unescaped mount point
  std::string dev;     // mount source, /dev/...
  std::string fstype;
  // Other mounts of the same pool (ZFS datasets), whose used space adds to this entry's.
  std::vector<std::string> pool_mounts;
};

// One entry per block device (the first mount of it, or "/" when the device holds the root), keeping
// file systems on /dev devices and pooled local ones without a /dev source (ZFS: one entry per pool;
// bcachefs), and leaving out loop devices other than the root. Through the Env's cache the table is
// parsed again only when the kernel says it changed.
std::vector<MountEntry> local_mounts(const Env& env);
// Parses mountinfo text; exposed for tests of odd lines.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

}  // namespace hw
