// Graphics processors from /sys/class/drm: busy percent, VRAM, hwmon temperature and power, for
// AMD, Intel and NVIDIA cards alike (an NVIDIA card the management library already reports is
// dropped by the collector by its PCI address).
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/nvml.h"
#include "common/text.h"

namespace hw {

namespace {

struct PciSlot {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  bool known = false;
};

// "0000:03:00.0"
PciSlot parse_slot(std::string_view s) {
  PciSlot p;
  unsigned long v[4];
  const char* c = s.data();
  std::string t(s);
  c = t.c_str();
  char* end = nullptr;
  for (int i = 0; i < 4; ++i) {
    v[i] = std::strtoul(c, &end, 16);
    if (end == c) return p;
    char want = i == 0 || i == 1 ? ':' : i == 2 ? '.' : '\0';
    if (*end != want) return p;
    c = end + (want ? 1 : 0);
  }
  p = {static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
       static_cast<unsigned>(v[3]), true};
  return p;
}

// First four bytes of amdgpu's gpu_metrics table: size (16 bits), format revision, content revision.
// Format 1 is the layout of cards with their own memory; 2 and 3 are the layouts of APUs.
int gpu_metrics_format(const std::string& dev) {
  std::string head;
  if (!read_small(dev + "gpu_metrics", head, 4) || head.size() < 4) return -1;
  return static_cast<unsigned char>(head[2]);
}

// amdkfd lists an APU as one node holding both processor cores and GPU compute units.
int kfd_apu(const Env& env, const PciSlot& slot) {
  if (!slot.known) return -1;
  std::string base = env.path("/sys/class/kfd/kfd/topology/nodes/");
  uint64_t location = (slot.bus << 8) | (slot.device << 3) | slot.function;
  for (const std::string& n : list_dir(base)) {
    std::string props;
    if (!read_small(base + n + "/properties", props, 65536)) continue;
    auto value = [&](std::string_view key) -> int64_t {
      std::string_view rest = props, line;
      while (next_line(rest, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ') {
          std::string_view v = line.substr(key.size() + 1);
          return static_cast<int64_t>(take_u64(v));
        }
      return -1;
    };
    if (value("simd_count") <= 0 || value("location_id") != static_cast<int64_t>(location)) continue;
    int64_t domain = value("domain");
    if (domain >= 0 && static_cast<unsigned>(domain) != slot.domain) continue;
    return value("cpu_cores_count") > 0 ? 1 : 0;
  }
  return -1;
}

bool amd_integrated(const Env& env, const std::string& dev, const PciSlot& slot) {
  int format = gpu_metrics_format(dev);
  if (format == 1) return false;
  if (format >= 2) return true;
  int apu = kfd_apu(env, slot);
  if (apu >= 0) return apu == 1;
  // Old kernels without either: only boards with memory chips of their own name a VRAM vendor.
  return !path_exists(dev + "mem_info_vram_vendor");
}

// Intel's integrated graphics is a device of the processor's own root complex (bus 0, 00:02.0);
// Arc cards and other discrete boards sit behind a PCIe port on a bus of their own.
bool intel_integrated(const std::string& dev, const PciSlot& slot) {
  if (path_exists(dev + "tile0/vram0")) return false;  // xe: local memory
  return !slot.known || slot.bus == 0;
}

std::string uevent_value(std::string_view text, std::string_view key) {
  std::string_view rest = text, line;
  while (next_line(rest, line))
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  return "";
}

}  // namespace

std::vector<Gpu> gpus(bool /*detailed*/, const Env& env) {
  std::vector<Gpu> out;
  std::string drm = env.path("/sys/class/drm/");
  for (const std::string& card : list_dir(drm)) {
    if (suffix_number(card, "card") < 0) continue;  // connectors are card0-DP-1 and the like
    std::string dev = drm + card + "/device/";
    std::string vendor_id = read_text(dev + "vendor");
    if (vendor_id.empty()) continue;
    std::string uevent;
    read_small(dev + "uevent", uevent, 8192);
    PciSlot slot = parse_slot(uevent_value(uevent, "PCI_SLOT_NAME"));
    Gpu g;
    g.driver = uevent_value(uevent, "DRIVER");
    if (slot.known) {
      g.bus = nvml_bus_text(slot.domain, slot.bus, slot.device);  // joined with NVML's cards by this text
    }
    std::string product = read_text(dev + "product_name");
    std::string device_id = read_text(dev + "device");
    std::string id_note = device_id.size() > 2 ? " [" + device_id.substr(2) + "]" : "";
    if (vendor_id == "0x1002") {
      g.vendor = "amd";
      g.name = !product.empty() ? product : "AMD Radeon" + id_note;
      g.integrated = amd_integrated(env, dev, slot);
    } else if (vendor_id == "0x8086") {
      g.vendor = "intel";
      g.name = !product.empty() ? product : "Intel Graphics" + id_note;
      g.integrated = intel_integrated(dev, slot);
    } else if (vendor_id == "0x10de") {
      g.vendor = "nvidia";
      g.name = !product.empty() ? product : "NVIDIA" + id_note;
    } else {
      g.vendor = "other";
      g.name = !product.empty() ? product : "GPU" + id_note;
    }
    int64_t v;
    if (read_kept_i64(env, dev + "gpu_busy_percent", v)) g.util = static_cast<double>(v);
    uint64_t b;
    if (read_kept_u64(env, dev + "mem_info_vram_used", b)) g.vram_used = b;
    if (read_kept_u64(env, dev + "mem_info_vram_total", b)) g.vram_total = b;
    for (const std::string& h : list_dir(dev + "hwmon")) {
      std::string hw = dev + "hwmon/" + h + "/";
      if (read_kept_i64(env, hw + "temp1_input", v)) g.temp = static_cast<double>(v) / 1000.0;
      if (read_kept_i64(env, hw + "power1_average", v) || read_kept_i64(env, hw + "power1_input", v))
        g.power_w = static_cast<double>(v) / 1e6;
      break;
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace hw
