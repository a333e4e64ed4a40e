// Drive health records read by smartctl on a thread of their own: every drive at start, again every
// ten minutes and whenever the list of drives changes, so a slow or hung smartctl never delays a
// sample. Also the plain verdict drawn from one record.
// Lock: `mu_` guards targets_, entries_, changed_ and stop_; only the thread (or refresh) runs the reader.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/platform/smart.h"

// What the page, the observations and the metrics say of a drive.
enum class HealthVerdict { unknown, good, attention, failing };
const char* verdict_name(HealthVerdict v);  // "unknown", "good", "attention", "failing"

// Findings of one record: the verdict and, for attention or failing, the reasons in plain words.
struct HealthFindings {
  HealthVerdict verdict = HealthVerdict::unknown;
  std::vector<std::string> reasons;
};
HealthFindings assess_health(const hw::SmartReading& r);
// What the page shows when there is no record: smartctl's reason, and for missing rights how to grant them.
std::string health_note(const hw::SmartReading& r);

// The conditions that last while the drive reports them (the guard's open alert follows them):
// failed self-assessment, a critical-warning bit, wear at or above 90 %, spare below its threshold.
// `critical` is set when one of them means the drive is failing.
std::vector<std::string> lasting_problems(const hw::SmartReading& r, bool& critical);

// The counters that only grow on a drive losing sectors; -1 where not reported.
struct ErrorCounters {
  int64_t reallocated = -1, pending = -1, uncorrectable = -1, media_errors = -1;
};
ErrorCounters error_counters(const hw::SmartReading& r);
// One text per counter that is higher now than before ("sectoare realocate 0 → 8"); a counter
// unknown on either side is not compared.
std::vector<std::string> counter_rises(const ErrorCounters& before, const ErrorCounters& now);

// Where the thread gets a record: the kernel name of a disk in, its record out; `stop` turns true when
// the watch is being destroyed (a smartctl still running is then ended).
using HealthReader = std::function<hw::SmartReading(const std::string& disk, const std::atomic<bool>& stop)>;

class DiskHealthWatch {
 public:
  // `steady_now` gives monotonic seconds; `every_s` is the time between two readings of a drive.
  DiskHealthWatch(HealthReader reader, std::function<double()> steady_now, double every_s = 600);
  ~DiskHealthWatch();
  DiskHealthWatch(const DiskHealthWatch&) = delete;
  DiskHealthWatch& operator=(const DiskHealthWatch&) = delete;

  // Starts the thread.
  void start();
  // The drives to watch (from every sample; cheap when nothing changed). A changed list has every
  // drive read again at once.
  void set_disks(const std::vector<std::string>& names);
  // Reads every listed drive now on the caller's thread (kovrad --once, tests).
  void refresh();
  // The latest record per drive name; drives not read yet are absent.
  std::map<std::string, hw::SmartReading> latest() const;

 private:
  struct Entry {
    hw::SmartReading reading;
    bool has_reading = false;
    double next_due = 0;  // steady seconds
  };
  void loop();
  void store(const std::string& name, hw::SmartReading r);  // lock held

  HealthReader reader_;
  std::function<double()> steady_now_;
  double every_s_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // stop_ for the reader, read without the lock
  bool changed_ = false;
  std::vector<std::string> targets_;
  std::map<std::string, Entry> entries_;
  std::thread thread_;
};
