// Temperatures and fans from /sys/class/hwmon.
#include <cstdlib>

#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

namespace {

struct Sensor {
  std::string label;  // tempN_label, may be empty
  long index = 0;
  double value = kNaN;
  double crit = 0;
};

// Every tempN_input (or fanN_input) of one hwmon directory, in index order.
std::vector<Sensor> read_sensors(const std::string& dir, const std::vector<std::string>& files, const char* kind,
                                 double scale, bool with_crit) {
  std::vector<Sensor> out;
  std::string prefix = kind;
  for (const std::string& f : files) {
    if (!starts_with(f, prefix) || f.size() < prefix.size() + 7 || f.compare(f.size() - 6, 6, "_input") != 0)
      continue;
    std::string num = f.substr(prefix.size(), f.size() - 6 - prefix.size());
    long idx = suffix_number(num, "");
    if (idx < 0) continue;
    int64_t raw;
    if (!read_i64(dir + f, raw)) continue;  // a sensor that errors out (asleep, absent) is skipped
    Sensor s;
    s.index = idx;
    s.value = static_cast<double>(raw) / scale;
    s.label = read_text(dir + prefix + num + "_label");
    int64_t c;
    if (with_crit && read_i64(dir + prefix + num + "_crit", c) && c > 0) s.crit = static_cast<double>(c) / scale;
    out.push_back(std::move(s));
  }
  return out;
}

bool cpu_sensor_chip(const std::string& name) { return name == "coretemp" || name == "k10temp" || name == "zenpower"; }

}  // namespace

std::vector<Temp> temps(const Env& env) {
  std::vector<Temp> out;
  std::string base = env.path("/sys/class/hwmon/");
  int amd_socket = 0;
  for (const std::string& h : list_dir(base)) {
    std::string dir = base + h + "/";
    std::string name = read_text(dir + "name");
    std::vector<std::string> files = list_dir(dir);
    bool cpu = cpu_sensor_chip(name);
    std::vector<Sensor> sensors = read_sensors(dir, files, "temp", 1000.0, true);
    if (cpu) {
      int32_t sock = 0;
      if (name == "coretemp") {
        // One coretemp device per package; its package sensor names the package id.
        for (const Sensor& s : sensors)
          if (starts_with(s.label, "Package id ")) sock = std::atoi(s.label.c_str() + 11);
      } else {
        sock = amd_socket++;
      }
      bool has_tdie = false;
      for (const Sensor& s : sensors) has_tdie = has_tdie || s.label == "Tdie";
      for (const Sensor& s : sensors) {
        // Tctl carries a fan-control offset on some processors; Tdie is the real die temperature.
        if (has_tdie && s.label == "Tctl") continue;
        if (!(s.value > -20 && s.value < 130)) continue;
        Temp t;
        t.group = "CPU";
        t.label = s.label.empty() ? name + " " + std::to_string(s.index) : s.label;
        t.temp = s.value;
        t.crit = s.crit;
        t.sock = sock;
        out.push_back(std::move(t));
      }
      continue;
    }
    std::string group = "SoC";
    std::string label_base = name;
    if (name == "nvme" || name == "drivetemp") {
      group = "SSD";
      std::string model = read_text(dir + "device/model");
      if (!model.empty()) label_base = model;
      // The first sensor is the drive's composite temperature; the others are internal probes.
      if (sensors.size() > 1) sensors.resize(1);
      for (Sensor& s : sensors) s.label.clear();
    } else if (starts_with(name, "BAT") || name.find("battery") != std::string::npos) {
      group = "Baterie";
    }
    for (const Sensor& s : sensors) {
      if (!(s.value > -20 && s.value < 130)) continue;
      Temp t;
      t.group = group;
      t.label = s.label.empty() ? label_base + (sensors.size() > 1 ? " " + std::to_string(s.index) : "")
                                : label_base + " " + s.label;
      t.temp = s.value;
      t.crit = s.crit;
      t.sock = -1;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<Fan> fans(const Env& env) {
  std::vector<Fan> out;
  std::string base = env.path("/sys/class/hwmon/");
  for (const std::string& h : list_dir(base)) {
    std::string dir = base + h + "/";
    std::vector<std::string> files = list_dir(dir);
    bool any = false;
    for (const std::string& f : files) any = any || starts_with(f, "fan");
    if (!any) continue;
    std::string name = read_text(dir + "name");
    for (const Sensor& s : read_sensors(dir, files, "fan", 1.0, false)) {
      Fan f;
      f.label = s.label.empty() ? name + " fan" + std::to_string(s.index) : s.label;
      f.rpm = s.value;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace hw
