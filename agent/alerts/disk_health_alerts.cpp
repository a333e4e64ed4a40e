/*
 * Compares each drive's health reading with the counters kept from earlier and turns lasting
 * problems and counter rises into alerts. For each drive that could be read, step makes two
 * separate checks: the problem alert opens and closes with the current reading, while the errors
 * alert needs the kept baseline and closes once acknowledged. Baselines are stored by drive
 * identity, alerts by kernel name. The constructor loads the baselines and a step that changed
 * them writes them back.
 */
#include "agent/alerts/disk_health_alerts.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "common/alert_levels.h"
#include "common/text.h"

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

bool same(const ErrorCounters& a, const ErrorCounters& b) {
  return a.reallocated == b.reallocated && a.pending == b.pending && a.uncorrectable == b.uncorrectable &&
         a.media_errors == b.media_errors;
}

// An id no longer in the list counts as not acknowledged.
bool acknowledged(Alerts& alerts, int64_t id) {
  for (const Alert& a : alerts.list())
    if (a.id == id) return a.acked;
  return false;
}

}  // namespace

// The "sn:" prefix keeps a serial apart from a kernel name. Blanks become underscores because
// parse_kept splits fields on white space: serial "AB 12" gives "sn:AB_12".
std::string health_identity(const DiskHealthReading& d) {
  std::string id = d.smart.serial.empty() ? d.disk : "sn:" + d.smart.serial;
  for (char& c : id)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) c = '_';
  return id;
}

std::string format_kept(const std::map<std::string, DiskHealthAlerts::Kept>& kept) {
  std::string out;
  for (const auto& [id, k] : kept) {
    char buf[200];
    // The identity is added outside the buffer, so its length cannot cut the numbers off.
    std::snprintf(buf, sizeof buf, " %.0f %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", k.t,
                  k.counters.reallocated, k.counters.pending, k.counters.uncorrectable, k.counters.media_errors);
    out += id + buf;
  }
  return out;
}

// A line with a missing or malformed field is dropped and the rest still load; that drive then
// counts as first seen. A repeated identity keeps its last line.
std::map<std::string, DiskHealthAlerts::Kept> parse_kept(const std::string& text) {
  std::map<std::string, DiskHealthAlerts::Kept> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id;
    DiskHealthAlerts::Kept k;
    ErrorCounters& c = k.counters;
    if (f >> id >> k.t >> c.reallocated >> c.pending >> c.uncorrectable >> c.media_errors) out[id] = k;
  }
  return out;
}

DiskHealthAlerts::DiskHealthAlerts(std::string path) : path_(std::move(path)) {
  std::string text;
  if (!path_.empty() && read_file(path_, text)) kept_ = parse_kept(text);
}

void DiskHealthAlerts::save() {
  if (!path_.empty()) write_file_atomic(path_, format_kept(kept_));  // kept in memory when it fails
}

void DiskHealthAlerts::step(const std::vector<DiskHealthReading>& list, Alerts& alerts, const HealthNotifyFn& notify) {
  bool changed = false;
  for (const DiskHealthReading& d : list) {
    if (d.smart.access != hw::SmartAccess::read) continue;  // nothing known: open alerts stay as they are
    std::string who = d.model + " (" + d.disk + ")";

    bool critical = false;
    std::vector<std::string> problems = lasting_problems(d.smart, critical);
    std::string kind = problem_kind(d.disk);
    int64_t open = alerts.open_id(kind);
    if (!problems.empty() && open == 0) {
      std::string text = who + ": " + joined(problems) + ". Fă o copie de siguranță a datelor.";
      alerts.add(critical ? alert_level::kCrit : alert_level::kWarn, kind, text, "");
      if (notify) notify("discul " + d.model + " are probleme", text, critical);
    } else if (problems.empty() && open != 0) {
      alerts.resolve(open, who + " nu mai raportează probleme.");
    }

    // Counters only grow: a rise stays raised until the user has seen it.
    std::string ekind = errors_kind(d.disk);
    // Done before the rise check below, so a new rise in this same reading finds no open alert and
    // raises a fresh one.
    if (int64_t old = alerts.open_id(ekind); old != 0 && acknowledged(alerts, old))
      alerts.resolve(old, "Văzută. Anunț din nou dacă mai cresc.");
    std::string id = health_identity(d);
    ErrorCounters now = error_counters(d.smart);
    auto it = kept_.find(id);
    // On first sight there is nothing to compare with: the counters become the baseline and no
    // errors alert is raised, however high they are.
    if (it == kept_.end()) {
      kept_[id] = {d.smart.read_t, now};
      changed = true;
      continue;
    }
    if (d.smart.read_t <= it->second.t && same(now, it->second.counters)) continue;  // this reading was seen
    std::vector<std::string> rises = counter_rises(it->second.counters, now);
    if (!rises.empty() && alerts.open_id(ekind) == 0) {
      // Uncorrectable sectors going from 0 to 1 make the alert critical; a rise in reallocated or
      // pending sectors alone stays a warning.
      bool bad = now.uncorrectable > it->second.counters.uncorrectable ||
                 now.media_errors > it->second.counters.media_errors;
      std::string text = who + ": au crescut " + joined(rises) +
                         ". Discul începe să piardă sectoare: fă o copie de siguranță a datelor.";
      alerts.add(bad ? alert_level::kCrit : alert_level::kWarn, ekind, text, "");
      if (notify) notify("discul " + d.model + " are erori noi", text, bad);
    }
    // Tests for difference, not growth, so lower counters or an earlier reading time also become
    // the new baseline.
    if (!same(now, it->second.counters) || d.smart.read_t != it->second.t) {
      it->second = {d.smart.read_t, now};
      changed = true;
    }
  }
  if (changed) save();
}
