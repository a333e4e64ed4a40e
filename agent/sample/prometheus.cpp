// The latest sample as Prometheus families: base units (bytes, seconds, celsius, watts, hertz,
// joules; ratios 0..1 where the document has percents), counters for the kernel's cumulative
// totals, and the agent's computed per-second rates as gauges beside them.
#include <cmath>
#include <string>

#include "agent/sample/collector_state.h"
#include "agent/sample/prometheus.h"
#include "common/alert_levels.h"
#include "common/prom_text.h"

namespace {

constexpr double kNaN = NAN;

// NaN stays NaN through the division, and nothing is clamped: 42 gives 0.42 and 130 gives 1.3.
double ratio(double pct) { return pct / 100.0; }
double or_nan(double v) { return v < 0 ? kNaN : v; }  // NVML's -1 for "not read"

// NVML clock-throttle reason bits, in bit order.
const char* const kThrottleReasons[] = {"gpu_idle",       "applications_clocks_setting",
                                        "sw_power_cap",   "hw_slowdown",
                                        "sync_boost",     "sw_thermal_slowdown",
                                        "hw_thermal_slowdown", "hw_power_brake_slowdown",
                                        "display_clock_setting"};

// Like the functions below, it opens a family and then adds all its samples before opening the
// next. The Prometheus text format wants the lines of one metric together, which is why the loops
// run once per family and not once per thread or device.
void cpu(PromText& p, const Sample& s) {
  p.family("kovra_cpu_usage_ratio", "gauge", "Share of all processor time spent busy over the last sample (0-1).");
  p.sample(ratio(s.cpu_pct));
  p.family("kovra_cpu_thread_usage_ratio", "gauge", "Share of each hardware thread's time spent busy over the last sample (0-1).");
  for (size_t i = 0; i < s.core_pct.size(); ++i) p.sample(ratio(s.core_pct[i]), {{"cpu", std::to_string(i)}});
  p.family("kovra_cpu_frequency_hertz", "gauge", "Current frequency of each hardware thread.");
  // Frequencies are held in MHz: 3600 becomes 3.6e9 Hz. The label is the position in the array.
  for (size_t i = 0; i < s.freqs.size(); ++i) p.sample(s.freqs[i] * 1e6, {{"cpu", std::to_string(i)}});
  p.family("kovra_cpu_package_temperature_celsius", "gauge", "Temperature of each processor package.");
  // The label is the position of the package, whereas the JSON document gives the package's own
  // id.
  for (size_t i = 0; i < s.pkg_temp.size(); ++i) p.sample(s.pkg_temp[i], {{"package", std::to_string(i)}});
  p.family("kovra_cpu_power_watts", "gauge",
           "Processor package power from the RAPL energy counters; absent when they cannot be read (root only on current kernels).");
  p.sample(s.cpu_w);
}

void temps(PromText& p, const Sample& s) {
  p.family("kovra_temperature_celsius", "gauge", "Every temperature sensor, by group and label.");
  for (const hw::Temp& t : s.temps) p.sample(t.temp, {{"group", t.group}, {"sensor", t.label}});
  // NVML cards share the family with the kernel's sensors. The card's name is the group, and a
  // negative reading turns into NaN instead of showing up as -1 degrees.
  for (const GpuTelemetry& g : s.nv) p.sample(or_nan(g.temp), {{"group", g.name}, {"sensor", "GPU"}});
  p.family("kovra_temperature_critical_celsius", "gauge", "Critical temperature of the sensors that state one.");
  // The test also rejects NaN. NVML cards have no line in this family, although the JSON document
  // lists them with a fixed 90.
  for (const hw::Temp& t : s.temps)
    if (t.crit > 0) p.sample(t.crit, {{"group", t.group}, {"sensor", t.label}});
}

void memory(PromText& p, const Sample& s) {
  const hw::Mem& m = s.mem;
  // Table of name, help and value, so a further byte figure takes one row and no new loop. The
  // values are copied from the sample when the table is built.
  struct Row {
    const char* name;
    const char* help;
    uint64_t v;
  } rows[] = {{"kovra_memory_total_bytes", "Installed memory the kernel manages.", m.total},
              {"kovra_memory_available_bytes", "Memory available to new programs without swapping (MemAvailable).", m.avail},
              {"kovra_memory_used_bytes", "Memory in use.", m.used},
              {"kovra_memory_cached_bytes", "Memory holding file caches.", m.cached},
              {"kovra_memory_free_bytes", "Memory not used at all.", m.free},
              {"kovra_swap_total_bytes", "Swap space.", m.swap_total},
              {"kovra_swap_used_bytes", "Swap space in use.", m.swap_used}};
  for (const Row& r : rows) {
    p.family(r.name, "gauge", r.help);
    // Byte counts go in as 64-bit integers; a double holds whole numbers exactly only up to 2^53.
    p.sample_u64(r.v);
  }
  p.family("kovra_memory_usage_ratio", "gauge", "Share of memory in use, (total - available) / total.");
  p.sample(ratio(s.mem_pct));
}

// Goes through the drives once per family. Counters and rates skip drives without statistics,
// while temperature, info, size and file systems cover each drive in the sample.
void disks(PromText& p, const Sample& s) {
  const auto& d = s.disks;
  // The member pointer says which field of hw::Disk a row reads, so one loop serves all four
  // counters. It works only for uint64_t fields; busy_s is not in the table and has its own family
  // below.
  struct Counter {
    const char* name;
    const char* help;
    uint64_t hw::Disk::*member;
  } counters[] = {{"kovra_disk_read_bytes_total", "Bytes read from the drive since boot.", &hw::Disk::read_bytes},
                  {"kovra_disk_written_bytes_total", "Bytes written to the drive since boot.", &hw::Disk::write_bytes},
                  {"kovra_disk_reads_completed_total", "Read operations completed since boot.", &hw::Disk::read_ops},
                  {"kovra_disk_writes_completed_total", "Write operations completed since boot.", &hw::Disk::write_ops}};
  for (const Counter& c : counters) {
    p.family(c.name, "counter", c.help);
    for (const hw::Disk& k : d)
      if (k.has_stats) p.sample_u64(k.*c.member, {{"device", k.name}});
  }
  p.family("kovra_disk_io_time_seconds_total", "counter", "Seconds the drive had I/O in flight since boot.");
  for (const hw::Disk& k : d)
    if (k.has_stats) p.sample(k.busy_s, {{"device", k.name}});
  // Rates live in DiskRates, not in the drive, so they need their own table. The scale turns the
  // stored unit into the exported one: busy is a percentage, and 35 times 0.01 gives 0.35.
  struct Rate {
    const char* name;
    const char* help;
    double DiskRates::*member;
    double scale;
  } rates[] = {{"kovra_disk_read_bytes_per_second", "Read rate over the last sample.", &DiskRates::r, 1},
               {"kovra_disk_write_bytes_per_second", "Write rate over the last sample.", &DiskRates::w, 1},
               {"kovra_disk_busy_ratio", "Share of the last sample the drive had I/O in flight (0-1).", &DiskRates::busy, 0.01}};
  for (const Rate& r : rates) {
    p.family(r.name, "gauge", r.help);
    // Stops at the shorter of the two lists, because a drive and its rates are matched by
    // position.
    for (size_t i = 0; i < d.size() && i < s.disk_rates.size(); ++i)
      if (d[i].has_stats) p.sample(s.disk_rates[i].*r.member * r.scale, {{"device", d[i].name}});
  }
  p.family("kovra_disk_temperature_celsius", "gauge", "Drive temperature, where the drive has a sensor.");
  for (const hw::Disk& k : d) p.sample(k.temp, {{"device", k.name}});
  // The constant 1 carries the descriptive labels, so queries can join model and kind to the other
  // families through "device" without repeating them there.
  p.family("kovra_disk_info", "gauge", "Drive model and kind; always 1.");
  for (const hw::Disk& k : d) p.sample(1, {{"device", k.name}, {"model", k.model}, {"kind", k.type}});
  p.family("kovra_disk_size_bytes", "gauge", "Drive capacity.");
  for (const hw::Disk& k : d) p.sample_u64(k.size, {{"device", k.name}});

  // File systems hang under their drives, hence the nested loops. The three families use the same
  // label set, so their series can be combined directly, as the avail help text suggests.
  p.family("kovra_filesystem_size_bytes", "gauge", "File system size.");
  for (const hw::Disk& k : d)
    for (const hw::Fs& f : k.fs) p.sample_u64(f.total, {{"mountpoint", f.mount}, {"device", f.dev}, {"fstype", f.fstype}});
  p.family("kovra_filesystem_used_bytes", "gauge", "File system space in use.");
  for (const hw::Disk& k : d)
    for (const hw::Fs& f : k.fs) p.sample_u64(f.used, {{"mountpoint", f.mount}, {"device", f.dev}, {"fstype", f.fstype}});
  p.family("kovra_filesystem_avail_bytes", "gauge",
           "File system space unprivileged users may still write (df's Avail; blocks kept for root excluded). "
           "Use as df shows it: used / (used + avail).");
  for (const hw::Disk& k : d)
    for (const hw::Fs& f : k.fs) p.sample_u64(f.avail, {{"mountpoint", f.mount}, {"device", f.dev}, {"fstype", f.fstype}});
}

// Drive health records (smartctl), for the drives that gave one; counts only ever rising are counters.
void disk_health(PromText& p, const Sample& s) {
  // Collected once so that the later families share the same selection: drives of this sample
  // whose record was read. The pointers lead into s.health, so they are valid only while the
  // sample is neither changed nor destroyed. The name is copied.
  std::vector<std::pair<std::string, const hw::SmartReading*>> read;
  for (const hw::Disk& k : s.disks) {
    auto it = s.health.find(k.name);
    if (it != s.health.end() && it->second.access == hw::SmartAccess::read) read.emplace_back(k.name, &it->second);
  }
  p.family("kovra_disk_health_readable", "gauge",
           "1 when the drive's health record could be read, 0 when not (no rights, no record, no smartctl).");
  // Runs over the whole health map and not over the selection above, since the 0 lines are for the
  // very records that selection leaves out.
  for (const auto& [name, r] : s.health) p.sample(r.access == hw::SmartAccess::read ? 1 : 0, {{"device", name}});
  p.family("kovra_disk_health_status", "gauge", "1 for the drive's current verdict (good, attention, failing), 0 for the others.");
  for (const auto& [name, r] : read) {
    // The verdict is worked out from the record here, with the same function the JSON document
    // uses, so both report the same result.
    HealthVerdict v = assess_health(*r).verdict;
    // One line per status, so a change of verdict moves the 1 between series that already exist. A
    // drive in attention gives 0, 1, 0; a verdict other than these three gives three zeros.
    for (HealthVerdict x : {HealthVerdict::good, HealthVerdict::attention, HealthVerdict::failing})
      p.sample(v == x ? 1 : 0, {{"device", name}, {"status", verdict_name(x)}});
  }
  p.family("kovra_disk_smart_passed", "gauge", "1 when the drive's overall self-assessment passed, 0 when it failed.");
  // A negative value means the drive gave no self-assessment; it gets no line, so it cannot be
  // mistaken for a failed one.
  for (const auto& [name, r] : read)
    if (r->passed >= 0) p.sample(r->passed, {{"device", name}});
  // Fields of type double, where NaN marks a figure the drive does not report. Percentages are
  // scaled by 0.01: a wear of 104 gives 1.04.
  struct Gauge {
    const char* name;
    const char* help;
    double hw::SmartReading::*member;
    double scale;
  } gauges[] = {
      {"kovra_disk_wear_ratio", "Share of the drive's rated endurance used (0-1; may pass 1).", &hw::SmartReading::wear_pct, 0.01},
      {"kovra_disk_spare_ratio", "NVMe available spare (0-1).", &hw::SmartReading::spare_pct, 0.01},
      {"kovra_disk_spare_threshold_ratio", "NVMe available spare threshold (0-1).", &hw::SmartReading::spare_threshold_pct, 0.01},
      {"kovra_disk_health_temperature_celsius", "Drive temperature from its health record.", &hw::SmartReading::temp, 1},
      {"kovra_disk_health_read_timestamp_seconds", "When the health record was read, Unix seconds.", &hw::SmartReading::read_t, 1}};
  for (const Gauge& g : gauges) {
    p.family(g.name, "gauge", g.help);
    // The NaN test comes before the scaling and leaves the line out, so a drive without the figure
    // has no series in that family.
    for (const auto& [name, r] : read)
      if (!std::isnan(r->*g.member)) p.sample(r->*g.member * g.scale, {{"device", name}});
  }
  // The whole-number fields use a negative value for "not reported", so they need a different test
  // and a table of their own. The type is a column because some of these figures can fall again
  // and must be gauges: rate functions take a falling counter for a restart.
  struct Count {
    const char* name;
    const char* type;
    const char* help;
    int64_t hw::SmartReading::*member;
    double scale;
  } counts[] = {
      {"kovra_disk_power_on_seconds_total", "counter", "Time the drive has been powered on (whole hours).", &hw::SmartReading::power_on_hours, 3600},
      {"kovra_disk_power_cycles_total", "counter", "Times the drive was powered on.", &hw::SmartReading::power_cycles, 1},
      {"kovra_disk_media_errors_total", "counter", "NVMe media and data-integrity errors.", &hw::SmartReading::media_errors, 1},
      {"kovra_disk_reallocated_sectors_total", "counter", "Sectors the drive has replaced with spares.", &hw::SmartReading::reallocated, 1},
      {"kovra_disk_crc_errors_total", "counter", "Interface (cable) CRC errors.", &hw::SmartReading::crc_errors, 1},
      {"kovra_disk_unsafe_shutdowns_total", "counter", "Power losses without a clean shutdown.", &hw::SmartReading::unsafe_shutdowns, 1},
      {"kovra_disk_pending_sectors", "gauge", "Sectors waiting to be remapped (falls when they are rewritten).", &hw::SmartReading::pending, 1},
      {"kovra_disk_uncorrectable_sectors", "gauge", "Sectors the offline scan could not read.", &hw::SmartReading::uncorrectable, 1},
      {"kovra_disk_critical_warning", "gauge", "NVMe critical-warning bits; 0 when none is set.", &hw::SmartReading::critical_warning, 1}};
  for (const Count& c : counts) {
    p.family(c.name, c.type, c.help);
    // 1000 power-on hours times 3600 give 3,600,000 seconds. A count of 0 is a real figure and is
    // written.
    for (const auto& [name, r] : read)
      if (r->*c.member >= 0) p.sample(static_cast<double>(r->*c.member) * c.scale, {{"device", name}});
  }
}

// Totals come from the interface itself and rates from net_rates, which is matched by position;
// the rate loops stop at the shorter list.
void nets(PromText& p, const Sample& s) {
  const auto& n = s.nets;
  p.family("kovra_network_receive_bytes_total", "counter", "Bytes received by the interface since it appeared.");
  for (const hw::Net& k : n) p.sample_u64(k.rx_total, {{"interface", k.name}});
  p.family("kovra_network_transmit_bytes_total", "counter", "Bytes sent by the interface since it appeared.");
  for (const hw::Net& k : n) p.sample_u64(k.tx_total, {{"interface", k.name}});
  p.family("kovra_network_receive_bytes_per_second", "gauge", "Receive rate over the last sample.");
  for (size_t i = 0; i < n.size() && i < s.net_rates.size(); ++i) p.sample(s.net_rates[i].rx, {{"interface", n[i].name}});
  p.family("kovra_network_transmit_bytes_per_second", "gauge", "Send rate over the last sample.");
  for (size_t i = 0; i < n.size() && i < s.net_rates.size(); ++i) p.sample(s.net_rates[i].tx, {{"interface", n[i].name}});
  p.family("kovra_network_up", "gauge", "1 when the interface is up and running.");
  // The kind of interface is a label only here, so other families need a join on "interface" to
  // use it.
  for (const hw::Net& k : n) p.sample(k.up ? 1 : 0, {{"interface", k.name}, {"kind", k.kind}});
  p.family("kovra_network_speed_bytes_per_second", "gauge", "Link speed, where the interface states one.");
  // Link speeds are stated in megabits: 1000 Mbps becomes 125,000,000 bytes per second. Zero,
  // negative and NaN speeds are all skipped.
  for (const hw::Net& k : n)
    if (k.speed_mbps > 0) p.sample(k.speed_mbps * 1e6 / 8, {{"interface", k.name}});
}

// Graphics processors: NVIDIA cards through NVML first, then the others from the kernel's DRM
// drivers; "gpu" numbers them in that order.
void gpus(PromText& p, const Sample& s) {
  auto id = [](size_t i) { return std::to_string(i); };
  // Offset for the second group: with two NVML cards, they are 0 and 1 and the first other
  // processor is 2. Each family has to use the same offset, or the labels would point at different
  // cards.
  size_t nn = s.nv.size();
  p.family("kovra_gpu_info", "gauge", "Graphics processor name and vendor; always 1.");
  // The two groups carry different extra labels, "bus" for NVML cards and "integrated" for the
  // others.
  for (size_t i = 0; i < nn; ++i) p.sample(1, {{"gpu", id(i)}, {"name", s.nv[i].name}, {"vendor", "nvidia"}, {"bus", s.nv[i].bus}});
  for (size_t i = 0; i < s.gpus.size(); ++i)
    p.sample(1, {{"gpu", id(nn + i)}, {"name", s.gpus[i].name}, {"vendor", s.gpus[i].vendor},
                 {"integrated", s.gpus[i].integrated ? "1" : "0"}});
  p.family("kovra_gpu_utilization_ratio", "gauge", "Share of time the graphics processor was busy (0-1).");
  // NVML figures go through or_nan before scaling, otherwise an unread -1 would be exported as
  // -0.01. The figures of the other group are passed on as they are.
  for (size_t i = 0; i < nn; ++i) p.sample(ratio(or_nan(s.nv[i].util)), {{"gpu", id(i)}});
  for (size_t i = 0; i < s.gpus.size(); ++i) p.sample(ratio(s.gpus[i].util), {{"gpu", id(nn + i)}});
  p.family("kovra_gpu_memory_utilization_ratio", "gauge", "Share of time the card's memory was being read or written (0-1).");
  // Only NVML gives this figure, so the second group has no loop here; the same holds for power
  // limit, clocks, fan and throttling below.
  for (size_t i = 0; i < nn; ++i) p.sample(ratio(or_nan(s.nv[i].mem_util)), {{"gpu", id(i)}});
  p.family("kovra_gpu_temperature_celsius", "gauge", "Graphics processor temperature.");
  for (size_t i = 0; i < nn; ++i) p.sample(or_nan(s.nv[i].temp), {{"gpu", id(i)}});
  for (size_t i = 0; i < s.gpus.size(); ++i) p.sample(s.gpus[i].temp, {{"gpu", id(nn + i)}});
  p.family("kovra_gpu_power_watts", "gauge", "Graphics card power draw.");
  for (size_t i = 0; i < nn; ++i) p.sample(or_nan(s.nv[i].power), {{"gpu", id(i)}});
  for (size_t i = 0; i < s.gpus.size(); ++i) p.sample(s.gpus[i].power_w, {{"gpu", id(nn + i)}});
  p.family("kovra_gpu_power_limit_watts", "gauge", "Graphics card power limit in force.");
  for (size_t i = 0; i < nn; ++i) p.sample(or_nan(s.nv[i].limit), {{"gpu", id(i)}});
  p.family("kovra_gpu_memory_used_bytes", "gauge", "Video memory in use.");
  for (size_t i = 0; i < nn; ++i) p.sample_u64(s.nv[i].vram_used, {{"gpu", id(i)}});
  for (size_t i = 0; i < s.gpus.size(); ++i) p.sample_u64(s.gpus[i].vram_used, {{"gpu", id(nn + i)}});
  p.family("kovra_gpu_memory_total_bytes", "gauge", "Video memory size.");
  for (size_t i = 0; i < nn; ++i) p.sample_u64(s.nv[i].vram_total, {{"gpu", id(i)}});
  for (size_t i = 0; i < s.gpus.size(); ++i) p.sample_u64(s.gpus[i].vram_total, {{"gpu", id(nn + i)}});
  p.family("kovra_gpu_clock_hertz", "gauge", "Current graphics and memory clocks.");
  // Both clocks share one family and are told apart by the "clock" label. An unread clock is made
  // NaN before the change from MHz to Hz.
  for (size_t i = 0; i < nn; ++i) {
    p.sample(or_nan(s.nv[i].clk) * 1e6, {{"gpu", id(i)}, {"clock", "graphics"}});
    p.sample(or_nan(s.nv[i].clk_mem) * 1e6, {{"gpu", id(i)}, {"clock", "memory"}});
  }
  p.family("kovra_gpu_fan_speed_ratio", "gauge", "Fan speed as a share of its maximum (0-1).");
  for (size_t i = 0; i < nn; ++i) p.sample(ratio(or_nan(s.nv[i].fan)), {{"gpu", id(i)}});
  p.family("kovra_gpu_throttle_reason", "gauge", "1 for each reason the card's clocks are held down now, else 0.");
  for (size_t i = 0; i < nn; ++i) {
    // When the reasons could not be read the card gets no lines at all, since zeros would claim
    // that nothing holds it back.
    if (!s.nv[i].throttle_ok) continue;
    // Unlike the texts in the JSON document, inactive reasons are written too, as 0. A mask of 4
    // gives 1 for sw_power_cap and 0 for the other eight. The table position is the bit number, so
    // its order must stay as it is.
    for (size_t bit = 0; bit < sizeof kThrottleReasons / sizeof kThrottleReasons[0]; ++bit)
      p.sample((s.nv[i].throttle >> bit) & 1 ? 1 : 0, {{"gpu", id(i)}, {"reason", kThrottleReasons[bit]}});
  }
}

// Takes the held sample and not just the readings, because today's energy, the price and the
// currency are kept beside the sample, not in it.
void power_and_more(PromText& p, const HeldSample& h) {
  const Sample& s = h.s;
  auto id = [](size_t i) { return std::to_string(i); };
  p.family("kovra_battery_charge_ratio", "gauge", "Battery charge (0-1).");
  // Batteries are labelled by position, the same in all four families.
  for (size_t i = 0; i < s.batteries.size(); ++i) p.sample(ratio(s.batteries[i].pct), {{"battery", id(i)}});
  p.family("kovra_battery_health_ratio", "gauge", "Full-charge capacity as a share of the design capacity (0-1).");
  for (size_t i = 0; i < s.batteries.size(); ++i) p.sample(ratio(s.batteries[i].health), {{"battery", id(i)}});
  p.family("kovra_battery_power_watts", "gauge", "Battery charge or discharge power.");
  for (size_t i = 0; i < s.batteries.size(); ++i) p.sample(s.batteries[i].power_w, {{"battery", id(i)}});
  p.family("kovra_battery_discharging", "gauge", "1 while the machine runs on the battery.");
  // Compares with the exact status text, so a change to that wording where it is set must be made
  // here too, or this stays 0.
  for (size_t i = 0; i < s.batteries.size(); ++i)
    p.sample(s.batteries[i].status == "pe baterie" ? 1 : 0, {{"battery", id(i)}});

  p.family("kovra_fan_speed_rpm", "gauge", "Fan speed in revolutions per minute.");
  // Same cut-off as in the JSON document, so both list the same fans. Graphics card fans are left
  // out, as they have a ratio family of their own.
  for (const hw::Fan& f : s.fans)
    if (f.rpm < 20000) p.sample(f.rpm, {{"fan", f.label}});

  p.family("kovra_power_measured_watts", "gauge", "Processor and graphics power that could be measured.");
  p.sample(s.measured_w);
  p.family("kovra_power_wall_watts", "gauge", "Estimated draw at the wall socket (measured + base, over the supply's efficiency).");
  p.sample(s.wall_w);
  p.family("kovra_energy_today_joules", "gauge", "Estimated energy at the wall socket since local midnight (restarts every day).");
  // One watt-hour is 3600 joules: 500 Wh gives 1,800,000 J.
  p.sample(h.today_wh * 3600.0);
  p.family("kovra_energy_today_cost", "gauge", "Cost of today's energy at the configured price, in the currency of the label.");
  // The price is per kWh, so 500 Wh at 0.8 costs 0.4.
  p.sample(h.today_wh / 1000.0 * h.price_kwh, {{"currency", h.currency}});

  p.family("kovra_agent_cpu_ratio", "gauge", "Processor time kovrad used over the last sample, as a share of one thread (0-1 per thread).");
  p.sample(ratio(s.self_cpu));
  p.family("kovra_agent_resident_memory_bytes", "gauge", "kovrad's resident memory.");
  p.sample_u64(s.self_rss);
  // A negative count means there is no figure, and then the family is not declared either. The one
  // test covers both lines, including the security count.
  if (s.updates.updates >= 0) {
    p.family("kovra_updates_pending", "gauge", "Packages a simulated apt upgrade would install; kind=\"security\" those from a security suite.");
    p.sample(static_cast<double>(s.updates.updates), {{"kind", "all"}});
    p.sample(static_cast<double>(s.updates.sec_updates), {{"kind", "security"}});
  }
  p.family("kovra_boot_time_seconds", "gauge", "When the machine started, Unix seconds.");
  // Start time is worked out backwards from the sample's own time, not from the clock at the
  // moment of the request.
  p.sample(s.ts - s.uptime);
  p.family("kovra_sample_timestamp_seconds", "gauge", "When the sample these figures come from was taken, Unix seconds.");
  p.sample(s.ts);
}

}  // namespace

// Builds the whole text in two parts: the agent's own figures, which need no sample, and then the
// families drawn from the sample. h may be null, and it is only read during the call.
std::string prometheus_metrics(const HeldSample* h, const AgentFigures& a) {
  PromText p;
  p.out.reserve(16384);
  p.family("kovra_agent_info", "gauge", "The agent's version and the name it reports; always 1.");
  // Without a sample there is no host name, so the label is an empty string.
  p.sample(1, {{"version", a.version}, {"name", h ? h->host : std::string()}});
  p.family("kovra_alerts_unacknowledged", "gauge", "Alerts nobody has acknowledged yet, by level.");
  // All three levels are written even at 0, so each series exists before its first alert.
  p.sample(static_cast<double>(a.unacked_info), {{"level", alert_level::kInfo}});
  p.sample(static_cast<double>(a.unacked_warn), {{"level", alert_level::kWarn}});
  p.sample(static_cast<double>(a.unacked_crit), {{"level", alert_level::kCrit}});
  // Without a guard its families are left out, which keeps "no guard" distinct from "guard
  // switched off".
  if (a.has_guard) {
    p.family("kovra_guard_enabled", "gauge", "1 when the guard watches temperatures, memory and file systems.");
    p.sample(a.guard_enabled ? 1 : 0);
    p.family("kovra_guard_tripped", "gauge", "1 while the guard's heat alert is raised.");
    p.sample(a.guard_tripped ? 1 : 0);
  }
  p.family("kovra_peer_up", "gauge", "1 when the peer agent answered its last poll, 0 when it did not.");
  // A negative state gets no line, so such a peer is reported neither as up nor as down.
  for (const auto& [name, up] : a.peers)
    if (up >= 0) p.sample(up, {{"peer", name}});
  if (a.has_alert_sender) {
    p.family("kovra_alert_deliveries_total", "counter", "Alerts a channel delivered (webhook, push or command).");
    // Channels are gone through once per family, to keep the lines of one metric together; channel
    // and kind form the same label pair each time.
    for (const auto& c : a.alert_channels)
      p.sample_u64(c.sent, {{"channel", c.channel}, {"kind", c.kind}});
    p.family("kovra_alert_delivery_failures_total", "counter",
             "Alerts a channel could not deliver even after its retries.");
    for (const auto& c : a.alert_channels)
      p.sample_u64(c.failed, {{"channel", c.channel}, {"kind", c.kind}});
    p.family("kovra_alert_channel_failing", "gauge", "1 while a channel's last alert was given up, until it delivers again.");
    for (const auto& c : a.alert_channels) p.sample(c.failing ? 1 : 0, {{"channel", c.channel}, {"kind", c.kind}});
    p.family("kovra_alert_queue_length", "gauge", "Alerts waiting to be sent out.");
    p.sample(static_cast<double>(a.alert_queue));
    p.family("kovra_alert_coalesced_total", "counter", "Alerts that found the send queue full and went out inside one summary alert.");
    p.sample_u64(a.alert_coalesced);
  }
  // Everything above must work without a sample, and everything below reads h. New families that
  // need the sample belong after this line.
  if (!h) return std::move(p.out);
  cpu(p, h->s);
  temps(p, h->s);
  memory(p, h->s);
  disks(p, h->s);
  disk_health(p, h->s);
  nets(p, h->s);
  gpus(p, h->s);
  power_and_more(p, *h);
  return std::move(p.out);
}
