// Internal batteries from /sys/class/power_supply.
#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"

namespace hw {

// Goes through the supplies twice: the mains state must be known before a battery's status is
// chosen, and the directory may list a battery first.
std::vector<Battery> batteries(const Env& env) {
  std::vector<Battery> out;
  std::string base = env.path("/sys/class/power_supply/");
  std::vector<std::string> names = list_dir(base);
  bool mains_online = false;
  for (const std::string& n : names) {
    uint64_t online = 0;
    if (read_text(base + n + "/type") == "Mains" && read_u64(base + n + "/online", online) && online)
      mains_online = true;
  }
  for (const std::string& n : names) {
    std::string dir = base + n + "/";
    if (read_text(dir + "type") != "Battery") continue;
    if (read_text(dir + "scope") == "Device") continue;  // a mouse or a headset, not the computer's own
    // Starts at 1 so that a battery without a "present" file counts as present.
    uint64_t present = 1;
    if (read_u64(dir + "present", present) && !present) continue;
    Battery b;
    uint64_t cap, now = 0, full = 0, design = 0;
    // The kernel reports either energy (µWh) or charge (µAh). All three values come from one
    // family, so the unit cancels out in the ratios below.
    bool energy = read_u64(dir + "energy_full", full);
    if (energy) {
      read_u64(dir + "energy_now", now);
      read_u64(dir + "energy_full_design", design);
    } else if (read_u64(dir + "charge_full", full)) {
      read_u64(dir + "charge_now", now);
      read_u64(dir + "charge_full_design", design);
    }
    if (read_u64(dir + "capacity", cap)) b.pct = static_cast<double>(cap);
    else if (full > 0) b.pct = static_cast<double>(now) * 100.0 / static_cast<double>(full);
    // A full capacity of 40000000 against a design of 50000000 gives 80. Without both values,
    // health keeps its default.
    if (design > 0 && full > 0) b.health = static_cast<double>(full) * 100.0 / static_cast<double>(design);
    std::string status = read_text(dir + "status");
    // An unknown or missing status falls back to the mains state found in the first pass.
    if (status == "Charging") b.status = "se încarcă";
    else if (status == "Discharging") b.status = "pe baterie";
    else if (status == "Full" || status == "Not charging") b.status = "în priză";
    else b.status = mains_online ? "în priză" : "pe baterie";
    int64_t p, cur, volt;
    // power_now is in µW, hence 1e6. The sign is dropped because some drivers report discharge as
    // negative.
    if (read_i64(dir + "power_now", p)) {
      b.power_w = static_cast<double>(p < 0 ? -p : p) / 1e6;
    } else if (read_i64(dir + "current_now", cur) && read_i64(dir + "voltage_now", volt)) {
      // µA times µV is 1e-12 W: 1500000 and 12000000 give 18 W.
      double w = static_cast<double>(cur) * static_cast<double>(volt) / 1e12;
      b.power_w = w < 0 ? -w : w;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace hw
