// Temperatures and fans from /sys/class/hwmon. The chips, their inputs, labels and critical values
// are read again only when the hwmon list changes; a sample reads the inputs alone.
#include <algorithm>
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

namespace {

// Every tempN_input (or fanN_input) of one hwmon directory, in index order.
std::vector<HwmonInput> find_inputs(const std::string& dir, const std::vector<std::string>& files, const char* kind,
                                    double scale, bool with_crit) {
  std::vector<HwmonInput> out;
  std::string prefix = kind;
  for (const std::string& f : files) {
    if (!starts_with(f, prefix) || f.size() < prefix.size() + 7 || f.compare(f.size() - 6, 6, "_input") != 0)
      continue;
    std::string num = f.substr(prefix.size(), f.size() - 6 - prefix.size());
    long idx = suffix_number(num, "");
    if (idx < 0) continue;
    HwmonInput s;
    s.input = dir + f;
    s.index = idx;
    s.label = read_text(dir + prefix + num + "_label");
    int64_t c;
    if (with_crit && read_i64(dir + prefix + num + "_crit", c) && c > 0) s.crit = static_cast<double>(c) / scale;
    out.push_back(std::move(s));
  }
  return out;
}

void read_chips(const Env& env, const std::vector<std::string>& listing, std::vector<HwmonChip>& chips) {
  std::string base = env.path("/sys/class/hwmon/");
  chips.clear();
  for (const std::string& h : listing) {
    std::string dir = base + h + "/";
    std::vector<std::string> files = list_dir(dir);
    HwmonChip c;
    c.name = read_text(dir + "name");
    if (c.name == "nvme" || c.name == "drivetemp") c.device_model = read_text(dir + "device/model");
    c.temps = find_inputs(dir, files, "temp", 1000.0, true);
    c.fans = find_inputs(dir, files, "fan", 1.0, false);
    chips.push_back(std::move(c));
  }
}

// The chips, from the cache while /sys/class/hwmon lists the same entries.
const std::vector<HwmonChip>& chips_of(const Env& env, std::vector<HwmonChip>& scratch) {
  std::vector<std::string> listing = list_dir(env.path("/sys/class/hwmon/"));
  if (!env.cache) {
    read_chips(env, listing, scratch);
    return scratch;
  }
  HwmonCache& c = env.cache->hwmon;
  if (!c.valid || c.listing != listing) {
    read_chips(env, listing, c.chips);
    c.listing = std::move(listing);
    c.valid = true;
  }
  return c.chips;
}

struct Reading {
  const HwmonInput* in;
  double value;
};

// Current values of the inputs; an input that errors out (asleep, absent) is skipped.
std::vector<Reading> read_inputs(const Env& env, const std::vector<HwmonInput>& inputs, double scale) {
  std::vector<Reading> out;
  for (const HwmonInput& s : inputs) {
    int64_t raw;
    if (read_kept_i64(env, s.input, raw)) out.push_back({&s, static_cast<double>(raw) / scale});
  }
  return out;
}

bool cpu_sensor_chip(const std::string& name) { return name == "coretemp" || name == "k10temp" || name == "zenpower"; }

// One reading per sensor name (within its group and package), the mean of those that share it,
// sorted by name.
std::vector<Temp> average_by_name(std::vector<Temp> in) {
  std::stable_sort(in.begin(), in.end(), [](const Temp& a, const Temp& b) {
    if (a.label != b.label) return natural_less(a.label, b.label);
    if (a.group != b.group) return a.group < b.group;
    return a.sock < b.sock;
  });
  std::vector<Temp> out;
  size_t count = 0;
  for (Temp& t : in) {
    if (!out.empty() && out.back().label == t.label && out.back().group == t.group && out.back().sock == t.sock) {
      Temp& o = out.back();
      o.temp = (o.temp * static_cast<double>(count) + t.temp) / static_cast<double>(count + 1);
      o.crit = std::max(o.crit, t.crit);
      ++count;
    } else {
      out.push_back(std::move(t));
      count = 1;
    }
  }
  return out;
}

}  // namespace

std::vector<Temp> temps(const Env& env) {
  std::vector<Temp> out;
  std::vector<HwmonChip> scratch;
  int amd_socket = 0;
  for (const HwmonChip& chip : chips_of(env, scratch)) {
    const std::string& name = chip.name;
    std::vector<Reading> sensors = read_inputs(env, chip.temps, 1000.0);
    if (cpu_sensor_chip(name)) {
      int32_t sock = 0;
      if (name == "coretemp") {
        // One coretemp device per package; its package sensor names the package id.
        for (const HwmonInput& s : chip.temps)
          if (starts_with(s.label, "Package id ")) sock = std::atoi(s.label.c_str() + 11);
      } else {
        sock = amd_socket++;
      }
      bool has_tdie = false;
      for (const Reading& r : sensors) has_tdie = has_tdie || r.in->label == "Tdie";
      for (const Reading& r : sensors) {
        // Tctl carries a fan-control offset on some processors; Tdie is the real die temperature.
        if (has_tdie && r.in->label == "Tctl") continue;
        if (!(r.value > -20 && r.value < 130)) continue;
        Temp t;
        t.group = "CPU";
        t.label = r.in->label.empty() ? name + " " + std::to_string(r.in->index) : r.in->label;
        t.temp = r.value;
        t.crit = r.in->crit;
        t.sock = sock;
        out.push_back(std::move(t));
      }
      continue;
    }
    std::string group = "SoC";
    std::string label_base = name;
    bool drive = name == "nvme" || name == "drivetemp";
    if (drive) {
      group = "SSD";
      if (!chip.device_model.empty()) label_base = chip.device_model;
      // The first sensor is the drive's composite temperature; the others are internal probes.
      if (sensors.size() > 1) sensors.erase(sensors.begin() + 1, sensors.end());
    } else if (starts_with(name, "BAT") || name.find("battery") != std::string::npos) {
      group = "Baterie";
    }
    for (const Reading& r : sensors) {
      if (!(r.value > -20 && r.value < 130)) continue;
      const std::string& label = drive ? std::string() : r.in->label;
      Temp t;
      t.group = group;
      t.label = label.empty() ? label_base + (sensors.size() > 1 ? " " + std::to_string(r.in->index) : "")
                              : label_base + " " + label;
      t.temp = r.value;
      t.crit = r.in->crit;
      t.sock = -1;
      out.push_back(std::move(t));
    }
  }
  return average_by_name(std::move(out));
}

std::vector<Fan> fans(const Env& env) {
  std::vector<Fan> out;
  std::vector<HwmonChip> scratch;
  for (const HwmonChip& chip : chips_of(env, scratch)) {
    for (const Reading& r : read_inputs(env, chip.fans, 1.0)) {
      Fan f;
      f.label = r.in->label.empty() ? chip.name + " fan" + std::to_string(r.in->index) : r.in->label;
      f.rpm = r.value;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace hw
