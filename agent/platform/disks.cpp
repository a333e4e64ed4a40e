// Whole disks from /proc/diskstats and /sys/block, their file systems and drive temperatures.
#include <limits.h>
#include <stdlib.h>

#include <map>

#include "agent/platform/hw.h"
#include "agent/platform/mounts.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

namespace {

struct StatLine {
  uint32_t major = 0, minor = 0;
  uint64_t f[11] = {};  // reads merged sectors ms writes merged sectors ms in-flight io_ms weighted
};

std::map<std::string, StatLine> read_diskstats(const Env& env) {
  std::map<std::string, StatLine> out;
  std::string text;
  if (!read_small(env.path("/proc/diskstats"), text, 4 << 20)) return out;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    StatLine s;
    s.major = static_cast<uint32_t>(take_u64(line));
    s.minor = static_cast<uint32_t>(take_u64(line));
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j == i) continue;
    std::string name(line.substr(i, j - i));
    line.remove_prefix(j);
    for (uint64_t& x : s.f) x = take_u64(line);
    out[name] = s;
  }
  return out;
}

bool virtual_block_name(std::string_view n) {
  for (std::string_view p : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
    if (starts_with(n, p)) return true;
  return false;
}

// The temperature of a drive's own hwmon device (nvme, drivetemp), NaN when it has none.
double drive_temp(const std::string& dev_dir) {
  for (const std::string& sub : {dev_dir, dev_dir + "/hwmon"}) {
    for (const std::string& h : list_dir(sub)) {
      if (suffix_number(h, "hwmon") < 0) continue;
      int64_t mc;
      if (read_i64(sub + "/" + h + "/temp1_input", mc)) return static_cast<double>(mc) / 1000.0;
    }
  }
  return kNaN;
}

std::string disk_type(const Env& env, const std::string& name) {
  char buf[PATH_MAX];
  std::string link = env.path("/sys/block/" + name);
  if (::realpath(link.c_str(), buf) && std::string_view(buf).find("/usb") != std::string_view::npos) return "USB";
  if (starts_with(name, "nvme")) return "SSD NVMe";
  std::string rot = read_text(link + "/queue/rotational");
  return rot == "1" ? "HDD" : "SSD";
}

// Whole-disk name that holds a block device: itself, the disk whose name prefixes a partition's, or
// for device-mapper and RAID devices the disk under their first member.
std::string owning_disk(const Env& env, const std::string& dev, const std::vector<Disk>& disks, int depth = 0) {
  size_t best = 0;
  std::string found;
  for (const Disk& d : disks) {
    if (d.name == dev) return d.name;
    if (starts_with(dev, d.name) && d.name.size() > best) {
      best = d.name.size();
      found = d.name;
    }
  }
  if (!found.empty() || depth > 4) return found;
  for (const std::string& s : list_dir(env.path("/sys/block/" + dev + "/slaves"))) {
    std::string r = owning_disk(env, s, disks, depth + 1);
    if (!r.empty()) return r;
  }
  return "";
}

std::string last_component(const std::string& p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::vector<Disk> disks(bool /*detailed*/, const Env& env) {
  std::vector<Disk> out;
  std::map<std::string, StatLine> stats = read_diskstats(env);
  std::vector<std::string> names;
  std::string block = env.path("/sys/block/");
  std::vector<std::string> listed = list_dir(block);
  if (!listed.empty()) {
    // Real hardware has a device link; loop, zram and device-mapper devices do not.
    for (const std::string& n : listed)
      if (path_exists(block + n + "/device")) names.push_back(n);
  } else {
    // No /sys: whole disks are the diskstats names that are not partitions of another one.
    for (const auto& [n, s] : stats) {
      if (virtual_block_name(n)) continue;
      bool part = false;
      for (const auto& [m, t] : stats)
        if (m != n && starts_with(n, m) && !virtual_block_name(m)) part = true;
      if (!part) names.push_back(n);
    }
  }
  for (const std::string& n : names) {
    Disk d;
    d.name = n;
    std::string dir = block + n;
    uint64_t sectors = 0;
    if (!listed.empty()) {
      if (read_u64(dir + "/size", sectors) && sectors == 0) continue;  // empty card reader or tray
      d.model = read_text(dir + "/device/model");
      if (d.model.empty()) d.model = read_text(dir + "/device/name");
      d.type = disk_type(env, n);
      d.temp = drive_temp(dir + "/device");
    } else {
      d.type = starts_with(n, "nvme") ? "SSD NVMe" : "SSD";
    }
    d.size = sectors * 512;
    auto it = stats.find(n);
    if (it != stats.end()) {
      const uint64_t* f = it->second.f;
      d.has_stats = true;
      d.read_ops = f[0];
      d.read_bytes = f[2] * 512;
      d.write_ops = f[4];
      d.write_bytes = f[6] * 512;
      d.busy_s = static_cast<double>(f[9]) / 1000.0;
      if (d.size == 0) {
        uint64_t sz;
        if (read_u64(env.path("/sys/class/block/" + n + "/size"), sz)) d.size = sz * 512;
      }
    }
    if (d.model.empty()) d.model = n;
    out.push_back(std::move(d));
  }

  std::map<std::pair<uint32_t, uint32_t>, std::string> by_number;
  for (const auto& [n, s] : stats) by_number[{s.major, s.minor}] = n;
  for (const MountEntry& m : local_mounts(env)) {
    Fs fs;
    fs.mount = m.mount;
    fs.dev = m.dev;
    fs.fstype = m.fstype;
    if (!env.fs_usage || !env.fs_usage(m.mount, fs.total, fs.used)) continue;
    std::string dev;
    auto bn = by_number.find({m.major, m.minor});
    if (bn != by_number.end()) dev = bn->second;
    std::string disk = dev.empty() ? "" : owning_disk(env, dev, out);
    if (disk.empty()) disk = owning_disk(env, last_component(m.dev), out);
    Disk* target = nullptr;
    for (Disk& d : out)
      if (d.name == disk) target = &d;
    if (!target && m.mount == "/")
      for (Disk& d : out)
        if (d.type != "USB" && !target) target = &d;
    if (!target) {
      std::string vname = dev.empty() ? last_component(m.dev) : dev;
      for (Disk& d : out)
        if (d.name == vname) target = &d;
      if (!target) {
        Disk v;
        v.name = vname.empty() ? m.mount : vname;
        v.model = m.mount == "/" ? "Disc intern" : last_component(m.mount);
        v.type = "Volum";
        v.size = fs.total;
        out.push_back(std::move(v));
        target = &out.back();
      }
    }
    target->fs.push_back(std::move(fs));
  }
  return out;
}

}  // namespace hw
