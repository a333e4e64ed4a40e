/*
 * Turns the readings of one sample into short Romanian messages, each with a level and, for
 * conditions followed as events, a key and a value. A fixed run of threshold checks goes through
 * processor, graphics, drives, memory, file systems and processes, and a check that holds appends
 * to one shared list. A NaN reading fails the threshold comparisons, so an absent sensor raises no
 * alarm by itself. The closing checks cover an idle or quiet machine, and the last one depends on
 * what the earlier ones left in the list.
 */
#include "agent/sample/insights.h"

#include <cstdarg>
#include <cstdio>

#include "common/alert_levels.h"

namespace {

// vsnprintf cuts the text at 511 bytes, so callers pass only numbers through here and join names
// of unknown length outside.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

std::vector<Insight> build_insights(const InsightInput& in) {
  std::vector<Insight> out;
  const std::string& label = in.cpu_label;
  // Only one processor row: the most serious that applies.
  if (in.cpu_temp >= in.cpu_crit - 2) {
    // With a limit of 100 this row starts at 98°C.
    out.push_back({alert_level::kCrit,
                   label + format(" la %.0f°C, aproape de limita de %.0f°C. Verifică ventilatoarele sau oprește din "
                                  "programe.",
                                  in.cpu_temp, in.cpu_crit),
                   "cpu_crit", in.cpu_temp});
  } else if (in.cpu_temp >= 90) {
    out.push_back({alert_level::kWarn, label + format(" foarte cald: %.0f°C.", in.cpu_temp), "cpu_hot", in.cpu_temp});
  } else if (in.cpu_temp >= 75 && in.cpu_pct < 15) {
    // With a limit of 100, 80°C at 10% load lands here, while 80°C at 50% load adds no row.
    out.push_back({alert_level::kWarn,
                   label + format(" la %.0f°C deși e aproape liber (%.0f%%). Răcirea pare slabă.", in.cpu_temp,
                                  in.cpu_pct),
                   "cpu_hot_idle", in.cpu_temp});
  }
  if (in.gpu_temp >= 83)
    out.push_back({alert_level::kWarn, format("GPU la %.0f°C. Peste ~83°C plăcile încep să scadă frecvența.", in.gpu_temp),
                   "gpu_hot", in.gpu_temp});
  for (const InsightInput::DiskTemp& d : in.disk_temps)
    if (d.temp >= 70)
      out.push_back({alert_level::kWarn, d.model + format(" e la %.0f°C. SSD-urile încetinesc pe la 70-80°C.", d.temp),
                     "disk_hot:" + d.model, d.temp});
  // Both branches build the same key, so a drive that goes from attention to failing stays under
  // one event.
  for (const InsightInput::DiskAttention& d : in.disk_attention) {
    if (d.failing)
      out.push_back({alert_level::kCrit, "Discul " + d.model + " se defectează (" + d.reasons +
                                 "). Fă acum o copie de siguranță a datelor și înlocuiește-l.",
                     "disk_health:" + d.disk, NAN});
    else
      out.push_back({alert_level::kWarn, "Discul " + d.model + " are nevoie de atenție (" + d.reasons +
                                 "). Păstrează o copie de siguranță a datelor.",
                     "disk_health:" + d.disk, NAN});
  }
  // With 16 GiB in total and 1.2 GiB available, the text says 1.2 and the tracked value is 92.5 (%
  // used).
  if (in.mem_total > 0 && in.mem_avail < in.mem_total / 10) {
    double pct = static_cast<double>(in.mem_total - in.mem_avail) * 100.0 / static_cast<double>(in.mem_total);
    out.push_back({alert_level::kWarn,
                   format("RAM aproape plin: mai sunt doar %.1f GB liberi.",
                          static_cast<double>(in.mem_avail) / 1073741824.0),
                   "ram_low", pct});
  }
  if (in.swap_used > (1ull << 30))
    out.push_back({alert_level::kInfo,
                   format("Se folosește %.1f GB de memorie virtuală (swap / fișier de paginare).",
                          static_cast<double>(in.swap_used) / 1073741824.0),
                   "", NAN});
  for (const DiskUse& f : in.fs)
    if (f.used_pct >= 90)
      out.push_back({alert_level::kWarn, f.mount + format(" e plin %.0f%%.", f.used_pct), "fs_full:" + f.mount, f.used_pct});
  if (in.top_proc_cpu >= 100)
    out.push_back({alert_level::kInfo,
                   "Cel mai mult CPU îl ia „" + in.top_proc + "”" +
                       format(" (%.0f%% ≈ %.1f nuclee).", in.top_proc_cpu, in.top_proc_cpu / 100.0),
                   "", NAN});
  if (std::isnan(in.cpu_temp) && !in.temps_note.empty()) out.push_back({alert_level::kInfo, in.temps_note, "", NAN});
  // A missing graphics figure counts as idle.
  if (in.cpu_pct < 5 && (std::isnan(in.gpu_util) || in.gpu_util < 5))
    out.push_back({alert_level::kOk, format("Sistemul e în repaus. Consum estimat la priză: ~%.0f W.", in.wall_w), "", NAN});
  // Runs last because it tests whether any rule above fired; it also means callers never get an
  // empty list.
  if (out.empty()) out.push_back({alert_level::kOk, "Totul arată bine. Nimic de semnalat.", "", NAN});
  return out;
}
