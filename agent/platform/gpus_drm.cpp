// Graphics processors from /sys/class/drm: amdgpu busy percent, VRAM, hwmon temperature and power;
// Intel integrated graphics. NVIDIA cards are left to NVML.
#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

std::vector<Gpu> gpus(bool /*detailed*/, const Env& env) {
  std::vector<Gpu> out;
  std::string drm = env.path("/sys/class/drm/");
  for (const std::string& card : list_dir(drm)) {
    if (suffix_number(card, "card") < 0) continue;  // connectors are card0-DP-1 and the like
    std::string dev = drm + card + "/device/";
    std::string vendor_id = read_text(dev + "vendor");
    if (vendor_id.empty() || vendor_id == "0x10de") continue;
    Gpu g;
    std::string product = read_text(dev + "product_name");
    std::string device_id = read_text(dev + "device");
    std::string id_note = device_id.size() > 2 ? " [" + device_id.substr(2) + "]" : "";
    if (vendor_id == "0x1002") {
      g.vendor = "amd";
      g.name = !product.empty() ? product : "AMD Radeon" + id_note;
      // Only boards with memory chips of their own report a VRAM vendor; APUs carve theirs out of RAM.
      g.integrated = !path_exists(dev + "mem_info_vram_vendor");
    } else if (vendor_id == "0x8086") {
      g.vendor = "intel";
      g.name = !product.empty() ? product : "Intel Graphics" + id_note;
      g.integrated = true;
    } else {
      g.vendor = "other";
      g.name = !product.empty() ? product : "GPU" + id_note;
    }
    int64_t v;
    if (read_i64(dev + "gpu_busy_percent", v)) g.util = static_cast<double>(v);
    uint64_t b;
    if (read_u64(dev + "mem_info_vram_used", b)) g.vram_used = b;
    if (read_u64(dev + "mem_info_vram_total", b)) g.vram_total = b;
    for (const std::string& h : list_dir(dev + "hwmon")) {
      std::string hw = dev + "hwmon/" + h + "/";
      if (read_i64(hw + "temp1_input", v)) g.temp = static_cast<double>(v) / 1000.0;
      if (read_i64(hw + "power1_average", v) || read_i64(hw + "power1_input", v))
        g.power_w = static_cast<double>(v) / 1e6;
      break;
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace hw
