// The guard's watch over drive health records: one alert per drive while it reports a lasting
// problem (failed self-assessment, critical warning, wear >= 90 %, spare under its threshold),
// resolved when the problem ends; and one alert when error counters (reallocated, pending,
// uncorrectable sectors, media errors) rise since the last reading, kept until acknowledged.
// The last counters are kept in a file of the state folder, so a restart neither forgets a rise
// nor raises the same one twice. Not locked: the guard calls it under its own lock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/sample/readings.h"
#include "agent/sample/disk_health.h"

// Title, text, critical.
using HealthNotifyFn = std::function<void(const std::string&, const std::string&, bool)>;

class DiskHealthAlerts {
 public:
  // Loads the counters kept at `path` (none when it is missing or unreadable).
  explicit DiskHealthAlerts(std::string path);

  // One sample's health records: raises, resolves and notes counters; rewrites the file when the
  // counters changed.
  void step(const std::vector<DiskHealthReading>& list, Alerts& alerts, const HealthNotifyFn& notify);

  // The alert kinds of a drive.
  static std::string problem_kind(const std::string& disk) { return "disk_health:" + disk; }
  static std::string errors_kind(const std::string& disk) { return "disk_errors:" + disk; }

  struct Kept {
    double t = 0;  // reading time of these counters
    ErrorCounters counters;
  };
  const std::map<std::string, Kept>& kept() const { return kept_; }

 private:
  void save();
  std::string path_;
  std::map<std::string, Kept> kept_;  // by drive identity (serial number, else kernel name)
};

// The identity a drive's counters are kept under: its serial number, else its kernel name; no
// white space, so the file stays one record per line.
std::string health_identity(const DiskHealthReading& d);
// The counters file: one line per drive, "identity t reallocated pending uncorrectable media_errors".
std::string format_kept(const std::map<std::string, DiskHealthAlerts::Kept>& kept);
std::map<std::string, DiskHealthAlerts::Kept> parse_kept(const std::string& text);
