// The metrics document: one JSON object per sample, keys in a fixed order.
#include <cmath>
#include <cstdio>

#include "agent/sample/collector_state.h"
#include "agent/config/config.h"
#include "common/json_writer.h"

namespace {

// A negative figure stands for "not read" in the NVML telemetry. It becomes NaN, which the writer
// puts out as null; zero is a real reading and passes through.
double null_if_negative(double v) { return v < 0 ? NAN : v; }

// Writes the machine-wide figures first, then "list" with one entry per processor package. The
// package figures are worked out here from the per-thread arrays of the sample, using the thread
// numbers in each package's cpus as indexes.
void write_cpu(JsonWriter& w, const Sample& s, const hw::Static& st) {
  w.key("cpu").begin_object();
  w.kv("pct", s.cpu_pct).kv("temp", s.cpu_temp).kv("temp_crit", s.cpu_crit).kv("cores_phys", st.cores_phys);
  w.kv("cache", st.cache).kv("gov", s.policy.gov).kv("epp", s.policy.epp).kv("boost", s.policy.boost);
  w.kv("pstate", s.policy.pstate);
  w.kv("fmin_hw", st.fmin_hw).kv("fmax_hw", st.fmax_hw);
  w.key("freqs").begin_array();
  // A thread without a reading still takes its place in the array as null, so positions keep
  // matching thread numbers.
  for (double f : s.freqs) w.value(std::isnan(f) ? NAN : std::round(f));
  w.end();
  w.kv("freq_mhz", s.freq_mhz).kv("freq_max_mhz", s.freq_max_mhz);
  w.key("load").begin_array().value(s.load[0]).value(s.load[1]).value(s.load[2]).end();
  w.key("cores").begin_array();
  for (double c : s.core_pct) w.value(c);
  w.end();
  w.kv("power_w", s.cpu_w).kv("power_src", std::isnan(s.cpu_w) ? "" : "RAPL").kv("hot", s.hot);
  w.key("list").begin_array();
  for (size_t k = 0; k < st.packages.size(); ++k) {
    const hw::CpuPackage& p = st.packages[k];
    // Usage comes from summed busy and total time, not from averaged percentages: two threads with
    // 30 of 100 and 50 of 100 give 80 of 200, so 40%.
    uint64_t busy = 0, total = 0;
    double fsum = 0, fmax = NAN;
    int fcount = 0;
    for (int32_t c : p.cpus) {
      size_t i = static_cast<size_t>(c);
      // The sign test has to come first, because a negative number cast to size_t would be a huge
      // index. d_busy is read under the bound of d_total, so it must be at least as long.
      if (c >= 0 && i < s.d_total.size()) {
        busy += s.d_busy[i];
        total += s.d_total[i];
      }
      // Frequencies have their own bound and NaN test, so a thread can count towards usage and
      // still be left out of the average.
      if (c >= 0 && i < s.freqs.size() && !std::isnan(s.freqs[i])) {
        fsum += s.freqs[i];
        ++fcount;
        // fmax starts as NaN, and any comparison with NaN is false, so the first reading has to be
        // let in by the isnan test.
        if (std::isnan(fmax) || s.freqs[i] > fmax) fmax = s.freqs[i];
      }
    }
    w.begin_object().kv("id", p.id).kv("model", p.model).kv("cores", p.cores);
    w.kv("threads", static_cast<int64_t>(p.cpus.size()));
    // No elapsed time gives 0 here, whereas a missing temperature or frequency below becomes null.
    // A package without its own critical temperature gets 100.
    w.kv("pct", total > 0 ? 100.0 * static_cast<double>(busy) / static_cast<double>(total) : 0.0);
    w.kv("temp", k < s.pkg_temp.size() ? s.pkg_temp[k] : NAN).kv("temp_crit", k < s.pkg_crit.size() ? s.pkg_crit[k] : 100.0);
    w.kv("freq_mhz", fcount > 0 ? fsum / fcount : NAN).kv("freq_max_mhz", fmax);
    w.key("cpus").begin_array();
    for (int32_t c : p.cpus) w.value(c);
    w.end().end();
  }
  w.end().end();
}

// The key is written before anything is known about the value, so each path must write exactly one
// value after it, or the JSON breaks.
void write_psi_resource(JsonWriter& w, const char* key, const hw::PsiResource& r) {
  w.key(key);
  if (!r.present) {
    w.value(NAN);
    return;
  }
  auto averages = [&](const double* v) {
    w.begin_object().kv("avg10", v[0]).kv("avg60", v[1]).kv("avg300", v[2]).end();
  };
  w.begin_object().key("some");
  averages(r.some);
  w.key("full");
  // "full" can be missing while "some" is there; the key stays and holds null.
  if (r.has_full) averages(r.full);
  else w.value(NAN);
  w.end();
}

// {"cpu","mem","io"}: each {"some":{"avg10","avg60","avg300"},"full":{...} or null} (percent of time
// stalled) or null; null as a whole when the kernel has no pressure information.
void write_psi(JsonWriter& w, const hw::Pressure& p) {
  w.key("psi");
  if (!p.present) {
    w.value(NAN);
    return;
  }
  w.begin_object();
  write_psi_resource(w, "cpu", p.cpu);
  write_psi_resource(w, "mem", p.mem);
  write_psi_resource(w, "io", p.io);
  w.end();
}

// Joins two sources in one array, the NVML cards first and then the other graphics processors. The
// entries do not have the same set of keys: "vbios", "pstate" and "throttle" come only from the
// first loop, "shares_ram" and "bus" only from the second.
void write_gpus(JsonWriter& w, const Sample& s, const std::string& driver) {
  w.key("gpus").begin_array();
  for (const GpuTelemetry& g : s.nv) {
    w.begin_object().kv("vendor", "nvidia").kv("name", g.name).kv("integrated", false);
    w.kv("util", null_if_negative(g.util)).kv("mem_util", null_if_negative(g.mem_util));
    w.kv("temp", null_if_negative(g.temp)).kv("power_w", null_if_negative(g.power));
    w.kv("limit_w", null_if_negative(g.limit)).kv("fan", null_if_negative(g.fan));
    w.kv("clk", null_if_negative(g.clk)).kv("clk_mem", null_if_negative(g.clk_mem));
    w.kv("vram_used", g.vram_used).kv("vram_total", g.vram_total).kv("driver", driver).kv("vbios", g.vbios);
    w.kv("pstate", g.pstate < 0 ? NAN : static_cast<double>(g.pstate));
    w.kv("clk_max", null_if_negative(g.clk_max)).kv("clk_mem_max", null_if_negative(g.clk_mem_max));
    w.kv("enc", null_if_negative(g.enc)).kv("dec", null_if_negative(g.dec));
    w.kv("limit_max_w", null_if_negative(g.limit_max)).kv("limit_def_w", null_if_negative(g.limit_def));
    // The "link" key is left out altogether when the generation is unknown. Generation 4 with
    // width 16 reads "PCIe 4.0 x16"; two ints of any size fit in the 48 bytes.
    if (g.pcie_gen > 0) {
      char link[48];
      std::snprintf(link, sizeof link, "PCIe %d.0 x%d", g.pcie_gen, g.pcie_width);
      w.kv("link", link);
    }
    // An empty array can mean that no reason is active or that the reasons could not be read.
    w.key("throttle").begin_array();
    if (g.throttle_ok)
      for (const std::string& t : throttle_texts(g.throttle)) w.value(t);
    w.end();
    w.key("procs").begin_array().end();
    w.end();
  }
  // Figures this source does not carry are written as explicit nulls, so the main keys exist for
  // both kinds of card.
  for (const hw::Gpu& g : s.gpus) {
    w.begin_object().kv("vendor", g.vendor).kv("name", g.name).kv("integrated", g.integrated).kv("util", g.util);
    w.kv("mem_util", NAN).kv("temp", g.temp).kv("power_w", g.power_w).kv("limit_w", NAN).kv("fan", NAN);
    w.kv("clk", NAN).kv("clk_mem", NAN).kv("vram_used", g.vram_used).kv("vram_total", g.vram_total);
    w.kv("shares_ram", g.integrated).kv("driver", g.driver).kv("bus", g.bus).end();
  }
  w.end();
}

// Same convention for 64-bit counters: -1 gives null, 0 stays 0.
double count_or_null(int64_t v) { return v < 0 ? NAN : static_cast<double>(v); }

// The drive's health record: whether it could be read (and why not), the verdict with its reasons,
// then the figures, null where the drive does not report them. A volume without a drive of its
// own has an empty object.
void write_smart(JsonWriter& w, const hw::Disk& d, const Sample& s) {
  w.key("smart").begin_object();
  if (d.type == "Volum") {
    w.end();
    return;
  }
  auto it = s.health.find(d.name);
  // A drive without an entry in the health map goes through the same steps with a default reading.
  // It must be declared before the reference that may bind to it, and live as long.
  hw::SmartReading none;
  const hw::SmartReading& r = it != s.health.end() ? it->second : none;
  HealthFindings f = assess_health(r);
  w.kv("status", hw::smart_access_name(r.access)).kv("note", health_note(r)).kv("verdict", verdict_name(f.verdict));
  w.key("reasons").begin_array();
  for (const std::string& t : f.reasons) w.value(t);
  w.end();
  // Only a record that was read has figures; otherwise the object carries the status, note,
  // verdict and reasons that explain it.
  if (r.access == hw::SmartAccess::read) {
    w.kv("protocol", r.protocol);
    w.key("passed");
    // Three states: negative is unknown and gives null, 1 gives true, 0 gives false.
    if (r.passed < 0) w.value(NAN);
    else w.value(r.passed == 1);
    w.kv("power_on_hours", count_or_null(r.power_on_hours)).kv("power_cycles", count_or_null(r.power_cycles));
    w.kv("temp", r.temp).kv("wear_pct", r.wear_pct).kv("spare_pct", r.spare_pct);
    w.kv("spare_threshold_pct", r.spare_threshold_pct).kv("media_errors", count_or_null(r.media_errors));
    w.kv("reallocated_sectors", count_or_null(r.reallocated)).kv("pending_sectors", count_or_null(r.pending));
    w.kv("uncorrectable_sectors", count_or_null(r.uncorrectable)).kv("crc_errors", count_or_null(r.crc_errors));
    w.kv("unsafe_shutdowns", count_or_null(r.unsafe_shutdowns));
    w.kv("critical_warning", count_or_null(r.critical_warning)).key("critical_warnings").begin_array();
    for (const std::string& t : hw::critical_warning_texts(r.critical_warning)) w.value(t);
    w.end();
  }
  // While the reading is pending there is no time to report yet.
  w.kv("read_t", r.access == hw::SmartAccess::pending ? NAN : r.read_t);
  w.end();
}

// Keeps the order of the rows it is given, so sorting and trimming are up to whoever fills the
// list.
void write_procs(JsonWriter& w, const char* key, const std::vector<ProcRow>& rows) {
  w.key(key).begin_array();
  for (const ProcRow& p : rows)
    w.begin_object().kv("pid", p.pid).kv("name", p.name).kv("cmd", p.cmd).kv("cpu", p.cpu).kv("rss", p.rss).end();
  w.end();
}

}  // namespace

// The position in the table is the bit number, so entries must not be moved. A mask of 5 has bits
// 0 and 2 set and gives "repaus" and "limită de putere"; bits past the end of the table are
// ignored.
std::vector<std::string> throttle_texts(uint64_t mask) {
  static const char* kTexts[] = {"repaus",
                                 "setare aplicație",
                                 "limită de putere",
                                 "frână hardware",
                                 "sincronizare",
                                 "temperatură (software)",
                                 "temperatură (hardware)",
                                 "frână de la sursă",
                                 "setări afișare"};
  std::vector<std::string> out;
  for (size_t bit = 0; bit < sizeof kTexts / sizeof kTexts[0]; ++bit)
    if (mask & (1ull << bit)) out.emplace_back(kTexts[bit]);
  return out;
}

// Most figures come from the sample, but hardware facts, memory modules, the driver version and
// today's energy are read from the collector state at the time of the call. The keys and the begin
// and end calls must balance over the whole function, helpers included, since each helper closes
// exactly what it opens.
std::string metrics_document(const Sample& s, const CollectorState& cs, const Config& config) {
  const hw::Static& st = cs.st;
  JsonWriter w;
  // Only a starting capacity to avoid repeated growth; a longer document still fits.
  w.out.reserve(16384);
  w.begin_object();
  w.kv("v", 1).kv("ts", s.ts).kv("name", config.name.empty() ? st.host : config.name).kv("os", "linux");
  w.kv("host", st.host).kv("kernel", st.kernel).kv("cpu_model", st.cpu_model).kv("threads", st.threads);
  w.kv("uptime", s.uptime);
  w.key("agent").begin_object().kv("cpu", s.self_cpu).kv("rss", s.self_rss).kv("interval_ms", config.interval_ms);
  w.kv("detailed", s.full).end();

  w.key("sys").begin_object().kv("vendor", st.vendor).kv("model", st.model).kv("board", st.board);
  w.kv("bios", st.bios).kv("bios_date", st.bios_date).kv("os", st.os).kv("boot", s.ts - s.uptime);
  w.kv("reboot_required", s.system.reboot_required);
  // "failed" is the count of the units listed under "failed_units".
  w.kv("failed", static_cast<int64_t>(s.system.failed_units.size())).kv("updates", s.updates.updates);
  w.kv("sec_updates", s.updates.sec_updates);
  w.kv("hw_dump", true).kv("hw_dump_age", NAN).kv("temps_note", s.temps_note);
  w.key("failed_units").begin_array();
  for (const std::string& u : s.system.failed_units) w.value(u);
  w.end().end();
  write_psi(w, s.psi);

  write_cpu(w, s, st);

  const hw::Mem& m = s.mem;
  w.key("mem").begin_object().kv("total", m.total).kv("used", m.used).kv("avail", m.avail).kv("cached", m.cached);
  w.kv("swap_total", m.swap_total).kv("swap_used", m.swap_used).kv("pct", s.mem_pct).kv("free", m.free);
  w.kv("buffers", m.buffers).kv("shmem", m.shmem).kv("reclaimable", m.reclaimable).kv("dirty", m.dirty);
  w.kv("compressed", m.compressed);
  w.kv("slots", cs.modules.slots).key("dimms").begin_array();
  for (const hw::Dimm& d : cs.modules.dimms) {
    w.begin_object().kv("slot", d.slot).key("size");
    // The key is already out, so both branches supply its value; an unknown size gives null.
    if (d.size_known) w.value(d.size);
    else w.value(NAN);
    w.kv("type", d.type).kv("form", d.form).kv("speed", d.speed > 0 ? static_cast<double>(d.speed) : NAN);
    w.kv("vendor", d.vendor).kv("part", d.part).end();
  }
  w.end().kv("dimms_note", cs.modules.note).end();

  write_gpus(w, s, cs.nvml.driver);

  const EnergyAccount& e = cs.energy;
  w.key("power").begin_object().kv("cpu_w", s.cpu_w).kv("gpu_w", s.gpu_w).kv("measured_w", s.measured_w);
  w.kv("base_w", config.base_watts).kv("psu_eff", config.psu_eff).kv("wall_w", s.wall_w);
  // 1500 Wh is 1.5 kWh, and at a price of 0.8 it costs 1.2.
  w.kv("today_kwh", e.wh / 1000.0).kv("today_cost", e.wh / 1000.0 * config.price_kwh);
  // Assumes the present draw lasts 30 whole days: 100 W makes 72 kWh, or 57.6 at a price of 0.8.
  // It moves with every sample.
  w.kv("month_cost_est", s.wall_w * 24 * 30 / 1000.0 * config.price_kwh);
  w.kv("price_kwh", config.price_kwh).kv("currency", config.currency).kv("cpu_note", s.cpu_w_note).end();

  w.key("temps").begin_array();
  for (const hw::Temp& t : s.temps)
    w.begin_object().kv("group", t.group).kv("label", t.label).kv("v", t.temp).kv("crit", t.crit).kv("sock", t.sock).end();
  // NVML cards join the sensor list under their own name, with a fixed critical value of 90 and
  // socket -1.
  for (const GpuTelemetry& g : s.nv)
    if (g.temp >= 0)
      w.begin_object().kv("group", g.name).kv("label", "GPU").kv("v", g.temp).kv("crit", 90).kv("sock", -1).end();
  w.end();

  w.key("fans").begin_array();
  // Readings of 20000 rpm and above are dropped. These entries carry "rpm", while the graphics
  // cards' fans carry "pct", so a reader has to check which key is there.
  for (const hw::Fan& f : s.fans)
    if (f.rpm < 20000) w.begin_object().kv("label", f.label).kv("rpm", f.rpm).end();
  for (const GpuTelemetry& g : s.nv)
    if (g.fan >= 0) w.begin_object().kv("label", g.name).kv("pct", g.fan).end();
  w.end();

  w.key("disks").begin_array();
  for (size_t i = 0; i < s.disks.size(); ++i) {
    const hw::Disk& d = s.disks[i];
    // Rates are matched to drives by position and without a bounds check, so disk_rates must be as
    // long as disks.
    const DiskRates& k = s.disk_rates[i];
    w.begin_object().kv("name", d.name).kv("model", d.model.empty() ? d.name : d.model).kv("temp", d.temp);
    w.kv("r", k.r).kv("w", k.w).kv("kind", d.type).kv("fw", d.fw).kv("size", d.size).kv("busy", k.busy);
    w.kv("riops", k.riops).kv("wiops", k.wiops);
    if (d.has_stats) w.kv("rlat", k.rlat).kv("wlat", k.wlat);
    else w.kv("rlat", NAN).kv("wlat", NAN);
    w.kv("read_total", d.read_bytes).kv("written_total", d.write_bytes).kv("link", d.link);
    w.key("fs").begin_array();
    for (const hw::Fs& f : d.fs) {
      w.begin_object().kv("mount", f.mount).kv("dev", f.dev).kv("type", f.fstype).kv("size", f.total).kv("used", f.used);
      w.kv("avail", f.avail);
      // The base is used + avail, not the size, so blocks kept for root do not count: 60 used and
      // 35 available of 100 give 63.2%. An empty sum gives null.
      w.kv("pct", f.used + f.avail > 0 ? static_cast<double>(f.used) * 100.0 / static_cast<double>(f.used + f.avail) : NAN);
      w.end();
    }
    w.end();
    write_smart(w, d, s);
    w.end();
  }
  w.end();

  w.key("net").begin_array();
  for (size_t i = 0; i < s.nets.size(); ++i) {
    // net_rates is matched by position in the same unchecked way.
    const hw::Net& n = s.nets[i];
    w.begin_object().kv("name", n.name).kv("rx", s.net_rates[i].rx).kv("tx", s.net_rates[i].tx);
    w.kv("rx_total", n.rx_total).kv("tx_total", n.tx_total).kv("up", n.up).kv("wifi", n.kind == "wifi");
    w.kv("speed", n.speed_mbps).key("ips").begin_array();
    for (const std::string& ip : n.ips) w.value(ip);
    w.end().end();
  }
  w.end();

  w.key("battery").begin_array();
  for (const hw::Battery& b : s.batteries)
    w.begin_object().kv("pct", b.pct).kv("status", b.status).kv("health", b.health).kv("power_w", b.power_w).end();
  w.end();

  write_procs(w, "procs", s.by_cpu);
  write_procs(w, "procs_mem", s.by_mem);

  w.key("insights").begin_array();
  // The key and value of an insight stay out of the document; only its level and text are shown.
  for (const Insight& in : s.insights) w.begin_object().kv("lvl", in.lvl).kv("text", in.text).end();
  w.end();
  w.end();
  // out is a member of w, so without std::move the whole text would be copied.
  return std::move(w.out);
}
