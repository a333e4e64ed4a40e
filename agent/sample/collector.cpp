/*
 * Turns raw probe readings into one complete sample, with rates worked out against the counters of
 * the previous one. CollectorState carries what must survive between samples: earlier counters,
 * the energy total, the event log and the helpers that gather slow facts on their own.
 * Collector::sample runs the sample_* steps in a fixed order, since power needs the graphics
 * figures and the insights need temperatures, disks and processes. The finished sample then feeds
 * the insights, the metrics document, the guard's readings and a history point before it is moved
 * into the held copy.
 */
#include "agent/sample/collector.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <unistd.h>

#include "agent/sample/collector_state.h"
#include "agent/config/config.h"
#include "common/text.h"

namespace {

// The management library's figures use a negative number for "unknown", the sample uses NAN.
double nan_if_negative(double v) { return v < 0 ? NAN : v; }

const char* const kCpuPowerDeniedNote =
    "Consumul procesorului nu se poate citi: contoarele de energie (RAPL, /sys/class/powercap) sunt "
    "accesibile doar administratorului. Puterea la priză și costul nu includ procesorul.";

// Fills the processor's load and frequencies. Tick counters mean something only as differences, so
// the new ones replace st.prev_ticks at the end even when no percentage could be computed.
void sample_cpu(CollectorState& st, Sample& s) {
  std::vector<hw::CpuTicks> ticks = hw::cpu_times(st.env);
  size_t n = ticks.size();
  s.core_pct.assign(n, 0);
  s.d_busy.assign(n, 0);
  s.d_total.assign(n, 0);
  uint64_t sum_busy = 0, sum_total = 0;
  // On the first sample, or when the number of CPUs changed, the sizes differ and the percentages
  // stay 0; this reading is then the baseline for the next.
  if (st.prev_ticks.size() == n) {
    for (size_t i = 0; i < n; ++i) {
      const hw::CpuTicks &a = st.prev_ticks[i], &b = ticks[i];
      if (b.busy < a.busy || b.total < a.total) continue;  // the counter went back: 0 for this sample
      s.d_busy[i] = b.busy - a.busy;
      s.d_total[i] = b.total - a.total;
      // 30 busy ticks out of 100 give 30 %. A total that did not move stays at 0 instead of being
      // divided by.
      if (s.d_total[i] > 0)
        s.core_pct[i] = std::min(100.0, static_cast<double>(s.d_busy[i]) * 100.0 / static_cast<double>(s.d_total[i]));
      sum_busy += s.d_busy[i];
      sum_total += s.d_total[i];
    }
  }
  // Weighted by ticks rather than averaged over cores: 50 of 100 and 10 of 100 give 60 * 100 / 200
  // = 30. A core skipped above is in neither sum.
  s.cpu_pct = sum_total > 0 ? 100.0 * static_cast<double>(sum_busy) / static_cast<double>(sum_total) : 0;
  st.prev_ticks = std::move(ticks);
  s.load = hw::load_avg(st.env);
  s.psi = hw::pressure(st.env);
  s.policy = hw::cpu_policy(st.env);

  // threads is signed; without the clamp a negative count would become a huge size in the cast.
  s.freqs = hw::cpu_freqs_mhz(static_cast<size_t>(std::max(st.st.threads, 0)), st.env);
  double sum = 0;
  int count = 0;
  // Frequencies of 0 count as unknown and enter neither mean nor maximum: 3000, 0 and 2000 give a
  // mean of 2500.
  for (double f : s.freqs)
    if (f > 0) {
      sum += f;
      ++count;
      if (std::isnan(s.freq_max_mhz) || f > s.freq_max_mhz) s.freq_max_mhz = f;
    }
  if (count > 0) s.freq_mhz = sum / count;
}

// Reduces the sensors to one temperature per processor package, the highest, and then picks the
// hottest package for the headline figures. Needs st.st from hw::init for the number of packages.
void sample_temps(CollectorState& st, const Config& config, Sample& s) {
  s.temps = hw::temps(st.env);
  size_t packs = st.st.packages.size();
  s.pkg_temp.assign(packs, NAN);
  s.pkg_crit.assign(packs, 100.0);
  for (const hw::Temp& t : s.temps) {
    if (t.sock < 0 || static_cast<size_t>(t.sock) >= packs) continue;
    double& slot = s.pkg_temp[static_cast<size_t>(t.sock)];
    // Comparisons with NAN are false, so the first reading has to be let in explicitly.
    if (std::isnan(slot) || slot < t.temp) slot = t.temp;
    if (t.crit > 0) s.pkg_crit[static_cast<size_t>(t.sock)] = t.crit;
  }
  // Test hook: a number in this file stands in for every package temperature.
  if (!config.state_dir.empty()) {
    // Text without a leading number, infinities and NAN are ignored. The replacement comes before
    // the hottest package is chosen, so that cpu_temp and the label follow the simulated value
    // too.
    std::string text;
    if (read_file(config.state_dir + "/simulate_cpu_temp", text)) {
      std::string v = trim(text);
      char* end = nullptr;
      double t = v.empty() ? 0 : std::strtod(v.c_str(), &end);
      if (!v.empty() && end != v.c_str() && std::isfinite(t))
        for (double& p : s.pkg_temp) p = t;
    }
  }
  // Packages without a reading are passed over; if none has one, hot stays negative and the
  // headline fields keep their defaults. On a tie the lower index wins.
  for (size_t i = 0; i < packs; ++i)
    if (!std::isnan(s.pkg_temp[i]) && (s.hot < 0 || s.pkg_temp[i] > s.pkg_temp[static_cast<size_t>(s.hot)]))
      s.hot = static_cast<int>(i);
  if (s.hot >= 0) {
    s.cpu_temp = s.pkg_temp[static_cast<size_t>(s.hot)];
    s.cpu_crit = s.pkg_crit[static_cast<size_t>(s.hot)];
  }
  // Labels count from 1, so index 1 becomes "CPU 2". With a single package the default label
  // stays.
  if (packs >= 2 && s.hot >= 0) s.cpu_label = "CPU " + std::to_string(s.hot + 1);
  s.temps_note = hw::temps_note(st.st, s.temps);
}

// Rates are taken against st.prev_disk, which is keyed by name so that a disk finds its own
// counters even when the list changes order. The step also fills r.disks and r.disk_health, which
// insight_input reads later.
void sample_disks(CollectorState& st, Sample& s, double dt, bool full, Readings& r) {
  s.disks = hw::disks(full, st.env);
  s.disk_rates.assign(s.disks.size(), DiskRates());
  std::vector<std::string> health_names;
  for (size_t i = 0; i < s.disks.size(); ++i) {
    const hw::Disk& d = s.disks[i];
    DiskRates& k = s.disk_rates[i];
    if (d.has_stats) {
      PrevDisk& p = st.prev_disk[d.name];
      if (p.valid) {
        // The counters are subtracted as unsigned numbers, so one that went back would wrap to an
        // enormous rate. The rates then keep their defaults and the new counters become the
        // baseline.
        if (d.read_bytes >= p.read_bytes && d.write_bytes >= p.write_bytes && d.read_ops >= p.read_ops &&
            d.write_ops >= p.write_ops) {
          k.r = static_cast<double>(d.read_bytes - p.read_bytes) / dt;
          k.w = static_cast<double>(d.write_bytes - p.write_bytes) / dt;
          k.riops = static_cast<double>(d.read_ops - p.read_ops) / dt;
          k.wiops = static_cast<double>(d.write_ops - p.write_ops) / dt;
          if (!std::isnan(d.busy_s) && !std::isnan(p.busy_s))
            k.busy = std::min(100.0, (d.busy_s - p.busy_s) * 100.0 / dt);
          // Time per completed operation over the interval, as iostat's r_await and w_await.
          if (d.read_ops > p.read_ops && d.read_ms >= p.read_ms)
            k.rlat = static_cast<double>(d.read_ms - p.read_ms) / static_cast<double>(d.read_ops - p.read_ops);
          // Without a completed operation there is no average, and the default stays instead of a
          // division by zero. 10 writes that took 50 ms give 5 ms.
          if (d.write_ops > p.write_ops && d.write_ms >= p.write_ms)
            k.wlat = static_cast<double>(d.write_ms - p.write_ms) / static_cast<double>(d.write_ops - p.write_ops);
        }
      }
      p = {d.read_bytes, d.write_bytes, d.read_ops, d.write_ops, d.read_ms, d.write_ms, d.busy_s, true};
    }
    // The negated test also catches NAN, which "busy <= 0" would let through, as well as a busy
    // time that went back.
    if (!(k.busy > 0)) k.busy = 0;
    if (d.type != "Volum") health_names.push_back(d.name);
    // Use as df shows it: blocks kept for root count as neither used nor free.
    for (const hw::Fs& f : d.fs)
      if (f.used + f.avail > 0)
        r.disks.push_back({f.mount, static_cast<double>(f.used) * 100.0 / static_cast<double>(f.used + f.avail)});
  }
  // Health records come from their own thread; the sample only hands over the list and reads the latest.
  st.health->set_disks(health_names);
  s.health = st.health->latest();
  for (const hw::Disk& d : s.disks) {
    // A disk with no record so far is left out, so the insights neither praise nor blame it.
    auto it = s.health.find(d.name);
    if (it != s.health.end()) r.disk_health.push_back({d.name, d.model.empty() ? d.name : d.model, it->second});
  }
}

// The table of totals is rebuilt on each call, so an interface that vanished is forgotten. One
// that is new, or whose counters fell, keeps the default rates for this sample and is measured
// from the next.
void sample_nets(CollectorState& st, Sample& s, double dt) {
  s.nets = hw::nets(st.env);
  s.net_rates.assign(s.nets.size(), NetRates());
  std::map<std::string, std::pair<uint64_t, uint64_t>> now;
  for (size_t i = 0; i < s.nets.size(); ++i) {
    const hw::Net& n = s.nets[i];
    auto p = st.prev_net.find(n.name);
    if (p != st.prev_net.end() && n.rx_total >= p->second.first && n.tx_total >= p->second.second) {
      s.net_rates[i].rx = static_cast<double>(n.rx_total - p->second.first) / dt;
      s.net_rates[i].tx = static_cast<double>(n.tx_total - p->second.second) / dt;
    }
    now[n.name] = {n.rx_total, n.tx_total};
  }
  st.prev_net = std::move(now);
}

// The shown rows need exact resident sizes and paths; the rest of the list only its CPU times. stat's
// resident count lies within slack_bytes of the exact one, so only processes whose count comes within
// twice that of the twelfth largest can be among the twelve largest: only those are read.
std::vector<size_t> memory_candidates(const std::vector<hw::Proc>& list, size_t keep, uint64_t slack_bytes) {
  std::vector<size_t> out;
  if (list.size() > keep && keep > 0) {
    std::vector<uint64_t> rss(list.size());
    for (size_t i = 0; i < list.size(); ++i) rss[i] = list[i].rss;
    std::nth_element(rss.begin(), rss.begin() + static_cast<long>(keep - 1), rss.end(), std::greater<uint64_t>());
    uint64_t twelfth = rss[keep - 1];
    // With a twelfth of 100 MB and a slack of 10 MB the floor is 80 MB: the true top twelve are at
    // least 90 MB, so their stat counts are at least 80 MB. The test also keeps the unsigned
    // subtraction from wrapping; a slack of half the twelfth or more gives 0 and admits the whole
    // list.
    uint64_t floor = slack_bytes < twelfth / 2 ? twelfth - 2 * slack_bytes : 0;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].rss >= floor) out.push_back(i);
  } else {
    for (size_t i = 0; i < list.size(); ++i) out.push_back(i);
  }
  return out;
}

void sample_procs(CollectorState& st, Sample& s, double now) {
  // Processes are read only in full samples, so the interval is measured from the last call here
  // and not taken from the sample's dt, which may be shorter. 0 means there is no earlier list.
  double elapsed = st.prev_proc_t > 0 ? now - st.prev_proc_t : 0;
  std::vector<hw::Proc> list = hw::procs(st.env, &st.proc_paths, false);
  std::unordered_map<int32_t, double> cur;
  cur.reserve(list.size());
  std::vector<double> cpu(list.size(), 0.0);
  for (size_t i = 0; i < list.size(); ++i) {
    const hw::Proc& p = list[i];
    auto it = st.prev_proc.find(p.pid);
    // 3 s of CPU time within 2 s give 150: one fully used CPU is 100. The lower limit covers a pid
    // taken over by a new process, whose CPU time can be below the old one's.
    if (it != st.prev_proc.end() && elapsed > 0) cpu[i] = std::max(0.0, (p.cpu_s - it->second) * 100.0 / elapsed);
    cur[p.pid] = p.cpu_s;
  }
  st.prev_proc = std::move(cur);
  st.prev_proc_t = now;
  // Only the first twelve of each order are shown: sort positions, copy those rows alone.
  const size_t keep = std::min<size_t>(12, list.size());
  std::vector<size_t> by_cpu(list.size());
  for (size_t i = 0; i < list.size(); ++i) by_cpu[i] = i;
  std::partial_sort(by_cpu.begin(), by_cpu.begin() + static_cast<long>(keep), by_cpu.end(),
                    [&](size_t a, size_t b) { return cpu[a] > cpu[b]; });
  by_cpu.resize(keep);
  hw::ProcPathCache& pc = st.proc_paths;
  // At least keep candidates come back, because the twelve largest counts are themselves above the
  // floor; the partial sort and the row loop below depend on that.
  std::vector<size_t> by_mem = memory_candidates(list, keep, pc.rss_error_bytes);
  // The rows by CPU need their details as well. An index may stand in wanted twice.
  std::vector<size_t> wanted = by_mem;
  wanted.insert(wanted.end(), by_cpu.begin(), by_cpu.end());
  // Must run before the sort by memory: the order and the rows should rest on the exact sizes, not
  // on stat's approximate counts.
  hw::proc_details(list, wanted, st.env, &pc);
  std::partial_sort(by_mem.begin(), by_mem.begin() + static_cast<long>(keep), by_mem.end(),
                    [&](size_t a, size_t b) { return list[a].rss > list[b].rss; });
  auto row = [&](size_t i) { return ProcRow{list[i].pid, list[i].name, list[i].path, cpu[i], list[i].rss}; };
  for (size_t k = 0; k < keep; ++k) {
    s.by_cpu.push_back(row(by_cpu[k]));
    s.by_mem.push_back(row(by_mem[k]));
  }
}

// The cards, from the management library and from the kernel, and their power together.
void sample_gpus(CollectorState& st, Sample& s, bool full) {
  if (st.nvml.ok) s.nv = st.nvml.read(full);
  s.gpus = hw::gpus(full, st.env);
  // An NVIDIA card the management library reports is shown from there alone.
  s.gpus.erase(std::remove_if(s.gpus.begin(), s.gpus.end(),
                              [&](const hw::Gpu& g) {
                                // A card without a bus address on either side cannot be told
                                // apart, so it counts as a match and the kernel's entry is
                                // removed. If the library reports no card, the loop finds nothing
                                // and the kernel's entries stay.
                                if (g.vendor != "nvidia") return false;
                                for (const GpuTelemetry& n : s.nv)
                                  if (g.bus.empty() || n.bus.empty() || n.bus == g.bus) return true;
                                return false;
                              }),
               s.gpus.end());
  double gsum = 0;
  bool any_power = false;
  for (const GpuTelemetry& g : s.nv)
    if (g.power >= 0) {
      gsum += g.power;
      any_power = true;
    }
  for (const hw::Gpu& g : s.gpus)
    if (!std::isnan(g.power_w)) {
      gsum += g.power_w;
      any_power = true;
    }
  // any_power separates a true total of 0 W from cards that report no power at all, which gives
  // NAN.
  s.gpu_w = any_power ? gsum : NAN;
}

// The processor's power, the estimate at the wall and today's energy; `dt` is the sample's length.
void sample_power(CollectorState& st, const Config& config, Sample& s, double dt, double now) {
  s.cpu_w = hw::cpu_power_w(st.rapl, st.env);
  if (std::isnan(s.cpu_w) && st.rapl.denied) s.cpu_w_note = kCpuPowerDeniedNote;
  // An unknown part counts as 0, so the sum may cover less than the whole machine. s.gpu_w must
  // already be set, which is why sample_gpus runs earlier.
  s.measured_w = (std::isnan(s.cpu_w) ? 0 : s.cpu_w) + (std::isnan(s.gpu_w) ? 0 : s.gpu_w);
  // The supply's losses are added by dividing: 150 W measured plus 50 W base at an efficiency of
  // 0.8 give 250 W. An efficiency of 0 or less is replaced by 1.
  s.wall_w = (s.measured_w + config.base_watts) / (config.psu_eff > 0 ? config.psu_eff : 1.0);
  st.energy.add(s.wall_w, dt, s.ts, now);
}

// Memory, the agent's own share of the machine, the uptime, the system facts and pending updates.
void sample_memory_and_self(CollectorState& st, Sample& s, double dt) {
  s.mem = hw::mem(st.env);
  s.mem_pct = s.mem.total > 0 ? static_cast<double>(s.mem.total - s.mem.avail) * 100.0 / static_cast<double>(s.mem.total)
                              : 0;
  double self = hw::self_cpu_s();
  // A negative prev_self_cpu means there is no earlier reading, so the first sample shows 0.
  s.self_cpu = st.prev_self_cpu >= 0 ? (self - st.prev_self_cpu) * 100.0 / dt : 0;
  st.prev_self_cpu = self;
  s.self_rss = hw::self_rss();
  s.uptime = hw::uptime_s(st.env);
  s.system = st.system->latest();
  s.updates = st.updates->latest();
}

// The graphics processor the insights and the history speak of: the first with a utilisation.
struct HeadlineGpu {
  double util = NAN;
  double temp = NAN;
};

// Tries the library's cards, then the kernel's non-integrated ones, and finally the first kernel
// entry of whatever kind. Utilisation and temperature are overwritten as a pair, so both come from
// the same card.
HeadlineGpu headline_gpu(const Sample& s) {
  HeadlineGpu h;
  bool open = true;
  for (const GpuTelemetry& g : s.nv)
    if (open) {
      h.util = nan_if_negative(g.util);
      h.temp = nan_if_negative(g.temp);
      open = std::isnan(h.util);
    }
  for (const hw::Gpu& g : s.gpus)
    if (open && !g.integrated) {
      h.util = g.util;
      h.temp = g.temp;
      open = std::isnan(h.util);
    }
  if (open && !s.gpus.empty()) {
    h.util = s.gpus[0].util;
    h.temp = s.gpus[0].temp;
  }
  return h;
}

InsightInput insight_input(const Sample& s, const Readings& r, const HeadlineGpu& gpu) {
  InsightInput in;
  in.cpu_label = s.cpu_label;
  in.cpu_temp = s.cpu_temp;
  in.cpu_crit = s.cpu_crit;
  in.cpu_pct = s.cpu_pct;
  in.gpu_temp = gpu.temp;
  in.gpu_util = gpu.util;
  // Disks without a temperature are left out here, so fill_readings can compare this list without
  // testing for NAN.
  for (const hw::Disk& d : s.disks)
    if (!std::isnan(d.temp)) in.disk_temps.push_back({d.model, d.temp});
  in.mem_total = s.mem.total;
  in.mem_avail = s.mem.avail;
  in.swap_used = s.mem.swap_used;
  in.fs = r.disks;
  // The process lists are filled only in full samples; in the others no top process is named.
  if (!s.by_cpu.empty()) {
    in.top_proc = s.by_cpu[0].name;
    in.top_proc_cpu = s.by_cpu[0].cpu;
  }
  in.temps_note = s.temps_note;
  for (const DiskHealthReading& h : r.disk_health) {
    HealthFindings f = assess_health(h.smart);
    // Other verdicts raise no insight. The reasons of the two that do are joined with commas into
    // one text.
    if (f.verdict != HealthVerdict::attention && f.verdict != HealthVerdict::failing) continue;
    std::string why;
    for (const std::string& t : f.reasons) why += (why.empty() ? "" : ", ") + t;
    in.disk_attention.push_back({h.disk, h.model, f.verdict == HealthVerdict::failing, why});
  }
  in.wall_w = s.wall_w;
  return in;
}

// What the guard reads: the hottest parts and the memory (the file systems are already in `r`).
void fill_readings(const Sample& s, const InsightInput& in, Readings& r) {
  r.cpu_temp = s.cpu_temp;
  r.cpu_crit = s.cpu_crit;
  // Takes the hottest card of all, unlike headline_gpu, which settles on one card for display. The
  // isnan test lets the first value in.
  for (const GpuTelemetry& g : s.nv)
    if (g.temp >= 0 && (std::isnan(r.gpu_temp) || g.temp > r.gpu_temp)) r.gpu_temp = g.temp;
  for (const hw::Gpu& g : s.gpus)
    if (!g.integrated && !std::isnan(g.temp) && (std::isnan(r.gpu_temp) || g.temp > r.gpu_temp)) r.gpu_temp = g.temp;
  for (const InsightInput::DiskTemp& d : in.disk_temps)
    if (std::isnan(r.disk_temp) || d.temp > r.disk_temp) {
      r.disk_temp = d.temp;
      r.disk_temp_name = d.model;
    }
  r.mem_total = s.mem.total;
  r.mem_avail = s.mem.avail;
}

HistoryPoint history_point(CollectorState& st, const Sample& s, const HeadlineGpu& gpu) {
  HistoryPoint p;
  p.t = st.env.wall_now();
  p.cpu = s.cpu_pct;
  p.cpu_temp = s.cpu_temp;
  p.gpu = gpu.util;
  p.gpu_temp = gpu.temp;
  p.ram = s.mem_pct;
  p.cpu_w = s.cpu_w;
  p.gpu_w = s.gpu_w;
  p.wall_w = s.wall_w;
  // Traffic is summed over the listed interfaces, so both sums need a start at 0.
  p.net_rx = 0;
  p.net_tx = 0;
  for (const NetRates& n : s.net_rates) {
    p.net_rx += n.rx;
    p.net_tx += n.tx;
  }
  return p;
}

// Takes the sample by value so that the caller can move it in without copying its lists. A
// configured name goes before the machine's host name.
std::shared_ptr<HeldSample> held_sample(const CollectorState& st, const Config& config, Sample s) {
  auto h = std::make_shared<HeldSample>();
  h->host = config.name.empty() ? st.st.host : config.name;
  h->today_wh = st.energy.wh;
  h->price_kwh = config.price_kwh;
  h->currency = config.currency;
  h->s = std::move(s);
  return h;
}

}  // namespace

// Prepares the long-lived state and starts the background helpers; the order matters, since most
// steps read st.env and the process settings. CollectorState lives on the heap, so the pointer to
// its cache stays valid for as long as the state exists.
Collector::Collector(const Config& cfg, hw::Env env) : state(std::make_unique<CollectorState>()), config(cfg) {
  CollectorState& st = *state;
  st.env = std::move(env);
  st.env.cache = &st.cache;
  st.proc_paths.fd_budget = st.cache.proc_fd_budget;
  long page = ::sysconf(_SC_PAGESIZE);
  // The error bound comes in pages and depends on the number of configured processors;
  // memory_candidates needs it in bytes. If the page size cannot be asked for, 4096 is used.
  st.proc_paths.rss_error_bytes =
      hw::rss_error_bound_pages(::sysconf(_SC_NPROCESSORS_CONF)) * static_cast<uint64_t>(page > 0 ? page : 4096);
  hw::init(st.st, st.env);
  st.modules = hw::memory_modules(st.env);
  st.system = std::make_unique<SystemFacts>(st.env);
  st.system->start();
  // Must come before the copy below, or the health thread would not see the configured program.
  if (st.env.smartctl.empty()) st.env.smartctl = config.smartctl;
  // The lambda below captures this copy by value, so the health thread works on its own Env rather
  // than on the one the sampling thread uses.
  hw::Env health_env = st.env;
  health_env.cache = nullptr;  // the probe cache belongs to the sampling thread
  health_env.wall_now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  st.health = std::make_unique<DiskHealthWatch>(
      [health_env](const std::string& disk, const std::atomic<bool>& stop) {
        return hw::disk_health(health_env, disk, &stop);
      },
      [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); });
  st.health->start();
  st.updates = std::make_unique<PendingUpdates>(st.env);
  st.updates->start();
  st.nvml.init();
  double wall = st.env.wall_now();
  if (!config.state_dir.empty()) {
    st.energy.open(config.state_dir + "/energy.txt", wall);
    st.events.path = config.state_dir + "/events.jsonl";
    st.events.log_start(wall);
  } else {
    st.energy.open("", wall);
  }
  // Taken last, so that the time spent on the set-up above does not count towards the first
  // sample's interval.
  st.last_t = st.env.steady_now();
}

// Defined here, where CollectorState is a complete type, as unique_ptr needs for deleting it.
Collector::~Collector() = default;

void Collector::refresh_system_facts() { state->system->refresh(); }

void Collector::refresh_disk_health() { state->health->refresh(); }

void Collector::refresh_updates() { state->updates->refresh(); }

void Collector::sample(bool full) {
  CollectorState& st = *state;
  Sample s;
  Readings r;
  s.full = full;
  double now = st.env.steady_now();
  // The first sample measures from the end of the constructor, later ones from the start of the
  // sample before.
  double dt = now - st.last_t;
  st.last_t = now;
  s.ts = st.env.wall_now();

  sample_cpu(st, s);
  sample_temps(st, config, s);
  sample_gpus(st, s, full);
  // Two samples in quick succession would make the divisor tiny or zero and blow up the rates; an
  // interval of 0.001 s counts as 0.05 s. The three steps above do not use dt.
  dt = std::max(dt, 0.05);
  sample_power(st, config, s, dt, now);
  sample_memory_and_self(st, s, dt);
  sample_disks(st, s, dt, full, r);
  sample_nets(st, s, dt);
  s.fans = hw::fans(st.env);
  s.batteries = hw::batteries(st.env);
  // Must precede insight_input, which takes the top process from s.by_cpu.
  if (full) sample_procs(st, s, now);

  const HeadlineGpu gpu = headline_gpu(s);
  InsightInput in = insight_input(s, r, gpu);
  s.insights = build_insights(in);
  st.events.update(s.insights, s.ts);
  st.events.compact_if_due(now, s.ts);

  // The document, the readings and the history point all read s, so they have to be built before
  // held_sample takes it over by move; s must not be used after that.
  doc = metrics_document(s, st, config);
  fill_readings(s, in, r);
  readings = std::move(r);
  point = history_point(st, s, gpu);
  held = held_sample(st, config, std::move(s));
}
