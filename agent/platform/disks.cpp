// Whole disks from /proc/diskstats and /sys/block, their file systems and drive temperatures.
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <map>

#include "agent/platform/hw.h"
#include "agent/platform/mounts.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

namespace {

struct StatLine {
  uint32_t major = 0, minor = 0;
  uint64_t f[11] = {};  // reads merged sectors ms writes merged sectors ms in-flight io_ms weighted
};

// Fields are taken strictly left to right: the two device numbers, the name, then the eleven
// counters, so the order of these reads must match the file's columns. An unreadable file gives an
// empty map. Being sorted by name, the map yields the same key in disk_facts whatever order the
// kernel lists the devices in.
std::map<std::string, StatLine> read_diskstats(const Env& env) {
  std::map<std::string, StatLine> out;
  std::string text;
  if (!read_kept(env, env.path("/proc/diskstats"), text, 4 << 20)) return out;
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

// The temperature input of a drive's own hwmon device (nvme, drivetemp), empty when it has none.
std::string drive_temp_path(const std::string& dev_dir) {
  // A drive's hwmonN directory may sit directly in the device directory or one level down in
  // hwmon/, so both are tried; the first one with a temp1_input wins.
  for (const std::string& sub : {dev_dir, dev_dir + "/hwmon"}) {
    for (const std::string& h : list_dir(sub)) {
      if (suffix_number(h, "hwmon") < 0) continue;
      std::string p = sub + "/" + h + "/temp1_input";
      if (path_exists(p)) return p;
    }
  }
  return "";
}

// "16.0 GT/s PCIe" -> PCIe generation.
int pcie_gen(const std::string& speed) {
  // strtod stops at the first character that is not part of the number, and gives 0 for an empty
  // text, which matches no rate and so returns 0.
  double gts = std::strtod(speed.c_str(), nullptr);
  static const double kRates[] = {2.5, 5, 8, 16, 32, 64};
  // The position in the table plus one is the generation. The 10% margins do not overlap: 16.0
  // falls within 14.4 to 17.6 at index 3, so it is generation 4.
  for (int i = 0; i < 6; ++i)
    if (gts > kRates[i] * 0.9 && gts < kRates[i] * 1.1) return i + 1;
  return 0;
}

// The interface a drive hangs on: the PCIe link of an NVMe controller, the SATA link speed, or the
// USB speed of the enclosure.
std::string disk_link(const Env& env, const std::string& name, const std::string& dir) {
  if (starts_with(name, "nvme")) {
    std::string pci = dir + "/device/device/";
    int gen = pcie_gen(read_text(pci + "current_link_speed"));
    std::string width = read_text(pci + "current_link_width");
    if (gen > 0 && !width.empty() && width != "0") return "PCIe " + std::to_string(gen) + ".0 x" + width;
    return "";
  }
  char buf[PATH_MAX];
  // The entry in /sys/block is a symlink; only its resolved path shows the ATA port or USB device
  // the disk hangs on.
  if (!::realpath(dir.c_str(), buf)) return "";
  std::string real = buf;
  size_t ata = real.find("/ata");
  // For a path with "/ata3/host2/", port becomes "3" and the speed comes from link3. A path with
  // an ATA component returns here in either case and is not tried as USB.
  if (ata != std::string::npos) {
    size_t end = real.find('/', ata + 1);
    std::string port = real.substr(ata + 4, end == std::string::npos ? std::string::npos : end - ata - 4);
    if (suffix_number(port, "") >= 0) {
      std::string spd = read_text(env.path("/sys/class/ata_link/link" + port + "/sata_spd"));
      if (!spd.empty() && spd != "<unknown>") return "SATA " + spd;
    }
    return "";
  }
  size_t usb = real.find("/usb");
  if (usb != std::string::npos) {
    // The deepest "2-1.4" component is the USB device; "2-1:1.0" after it is its interface.
    std::string dev_dir;
    size_t pos = usb + 1;
    // Walks the path from the usbN component down, a later match replacing an earlier one. In
    // "usb2/2-1/2-1.4/2-1.4:1.0/host6", dev_dir is first the path up to 2-1, then up to 2-1.4; the
    // colon rules out the interface and host6 has no dash.
    while (pos < real.size()) {
      size_t end = real.find('/', pos);
      std::string comp = real.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      size_t dash = comp.find('-');
      if (dash != std::string::npos && dash > 0 && comp.find(':') == std::string::npos &&
          comp.find_first_not_of("0123456789-.") == std::string::npos)
        dev_dir = real.substr(0, end);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    uint64_t mbps = 0;
    // The speed file is in Mbps: 480 gives "USB 480 Mbps" and 5000 gives "USB 5 Gbps".
    if (!dev_dir.empty() && read_u64(dev_dir + "/speed", mbps) && mbps > 0)
      return mbps >= 1000 ? "USB " + std::to_string(mbps / 1000) + " Gbps" : "USB " + std::to_string(mbps) + " Mbps";
  }
  return "";
}

// The USB test comes first, so a disk in a USB enclosure is "USB" whatever its name or rotational
// flag. An unreadable flag counts as "SSD".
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
    // The longest matching name wins: with both sda and sdaa present, sdaa1 starts with either,
    // and must go to sdaa.
    if (starts_with(dev, d.name) && d.name.size() > best) {
      best = d.name.size();
      found = d.name;
    }
  }
  // The depth limit bounds the recursion through stacked devices, such as encryption over LVM over
  // RAID: members are looked up on five levels (depth 0 to 4) and no further.
  if (!found.empty() || depth > 4) return found;
  for (const std::string& s : list_dir(env.path("/sys/block/" + dev + "/slaves"))) {
    // The first member that leads to a disk decides, so an array over sda1 and sdb1 is credited to
    // just one of the two.
    std::string r = owning_disk(env, s, disks, depth + 1);
    if (!r.empty()) return r;
  }
  return "";
}

std::string last_component(const std::string& p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The whole disks and their fixed facts (model, type, firmware, link, sensor), read again only when
// the kernel's list of block devices changes.
void disk_facts(const Env& env, const std::map<std::string, StatLine>& stats, DiskCache& c) {
  std::string key;
  // Only names and device numbers go into the key. The counters change on nearly every sample and
  // would force a new read each time.
  for (const auto& [n, s] : stats) key += n + " " + std::to_string(s.major) + ":" + std::to_string(s.minor) + "\n";
  // listed tells a cache that was never filled from one filled when diskstats was empty, as both
  // have an empty key.
  if (c.listed && key == c.key) return;
  c = DiskCache();
  c.key = key;
  c.listed = true;
  std::vector<std::string> names;
  std::string block = env.path("/sys/block/");
  std::vector<std::string> listed = list_dir(block);
  bool have_sys = !listed.empty();
  if (have_sys) {
    // Real hardware has a device link; loop, zram and device-mapper devices do not.
    for (const std::string& n : listed)
      if (path_exists(block + n + "/device")) names.push_back(n);
  } else {
    // No /sys: whole disks are the diskstats names that are not partitions of another one.
    for (const auto& [n, s] : stats) {
      if (virtual_block_name(n)) continue;
      bool part = false;
      // A name that extends another non-virtual name is a partition: sda1 extends sda, nvme0n1p1
      // extends nvme0n1.
      for (const auto& [m, t] : stats)
        if (m != n && starts_with(n, m) && !virtual_block_name(m)) part = true;
      if (!part) names.push_back(n);
    }
  }
  for (const std::string& n : names) {
    DiskFacts f;
    f.name = n;
    if (have_sys) {
      // dir is set only when /sys could be listed; disks() takes an empty dir to mean there are no
      // sysfs facts or size to read.
      f.dir = block + n;
      f.model = read_text(f.dir + "/device/model");
      // SCSI and NVMe disks have a model file, MMC and SD cards a name file. Likewise NVMe gives
      // firmware_rev and SCSI gives rev below.
      if (f.model.empty()) f.model = read_text(f.dir + "/device/name");
      f.type = disk_type(env, n);
      f.temp_path = drive_temp_path(f.dir + "/device");
      f.fw = read_text(f.dir + "/device/firmware_rev");
      if (f.fw.empty()) f.fw = read_text(f.dir + "/device/rev");
      f.link = disk_link(env, n, f.dir);
    } else {
      f.type = starts_with(n, "nvme") ? "SSD NVMe" : "SSD";
    }
    c.disks.push_back(std::move(f));
  }
}

}  // namespace

// Builds the disks first, then hangs each mounted file system on one of them. Mounts that fit no
// disk add "Volum" entries to the same list, so those come after the real disks and carry no I/O
// counters.
std::vector<Disk> disks(bool /*detailed*/, const Env& env) {
  std::vector<Disk> out;
  std::map<std::string, StatLine> stats = read_diskstats(env);
  DiskCache local;
  // Without a shared cache the facts live in local for this call only and are all read again next
  // time.
  DiskCache& facts = env.cache ? env.cache->disks : local;
  disk_facts(env, stats, facts);
  for (const DiskFacts& f : facts.disks) {
    Disk d;
    d.name = f.name;
    const std::string& n = f.name;
    uint64_t sectors = 0;
    if (!f.dir.empty()) {
      // Only a size that was read and is zero drops the disk. When the read fails the disk stays,
      // and the size is tried again below.
      if (read_kept_u64(env, f.dir + "/size", sectors) && sectors == 0) continue;  // empty card reader or tray
      d.model = f.model;
      d.type = f.type;
      d.fw = f.fw;
      d.link = f.link;
      int64_t mc;
      if (!f.temp_path.empty() && read_kept_i64(env, f.temp_path, mc)) d.temp = static_cast<double>(mc) / 1000.0;
    } else {
      d.type = f.type;
    }
    // The kernel gives sizes and diskstats sectors in units of 512 bytes, even for drives with
    // 4096-byte blocks.
    d.size = sectors * 512;
    auto it = stats.find(n);
    if (it != stats.end()) {
      const uint64_t* f = it->second.f;
      d.has_stats = true;
      d.read_ops = f[0];
      d.read_bytes = f[2] * 512;
      d.read_ms = f[3];
      d.write_ops = f[4];
      d.write_bytes = f[6] * 512;
      d.write_ms = f[7];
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
    FsUsage u;
    // A mount whose usage cannot be read is left out altogether, so it creates no volume either.
    if (!env.fs_usage || !env.fs_usage(m.mount, u)) continue;
    fs.total = u.total;
    fs.used = u.used;
    fs.avail = u.avail;
    for (const std::string& other : m.pool_mounts) {
      FsUsage o;
      if (env.fs_usage(other, o)) fs.used += o.used;  // datasets of one pool: their data adds up
    }
    // The datasets share the pool's free space, so the total is rebuilt from the sum: 10 and 30
    // used with 60 available make 100.
    if (!m.pool_mounts.empty()) fs.total = fs.used + fs.avail;
    std::string dev;
    auto bn = by_number.find({m.major, m.minor});
    if (bn != by_number.end()) dev = bn->second;
    std::string source = m.dev.substr(0, m.dev.find(':'));  // bcachefs: "/dev/sda:/dev/sdb"
    // The device number is tried first, since the source text may be an alias such as
    // /dev/mapper/x; the source name is the second choice.
    std::string disk = dev.empty() ? "" : owning_disk(env, dev, out);
    if (disk.empty() && starts_with(source, "/dev/")) disk = owning_disk(env, last_component(source), out);
    Disk* target = nullptr;
    for (Disk& d : out)
      if (d.name == disk) target = &d;
    // A root file system with no known disk, such as an overlay, goes to the first entry that is
    // not USB.
    if (!target && m.mount == "/")
      for (Disk& d : out)
        if (d.type != "USB" && !target) target = &d;
    if (!target) {
      std::string vname = !dev.empty() ? dev : starts_with(source, "/dev/") ? last_component(source) : m.dev;
      for (Disk& d : out)
        if (d.name == vname) target = &d;
      // The loop above finds a volume added by an earlier mount of the same device, so a new one
      // is made only for the first.
      if (!target) {
        Disk v;
        v.name = vname.empty() ? m.mount : vname;
        v.model = m.mount == "/" ? "Disc intern" : last_component(m.mount);
        v.type = "Volum";
        v.size = fs.total;
        out.push_back(std::move(v));
        // Taken after push_back, which may move the whole vector and leave older pointers into it
        // dangling.
        target = &out.back();
      }
    }
    target->fs.push_back(std::move(fs));
  }
  return out;
}

}  // namespace hw
