/*
 * Keeps the latest health record of each listed drive and turns a record into a verdict with
 * reasons in Romanian. set_disks replaces the target list and wakes the thread launched by start;
 * loop then picks one due drive at a time, calls the reader with the mutex released and hands the
 * result to store, and latest returns copies. refresh reads and stores in the same way on the
 * caller's thread. The free functions hold no state: assess_health builds on lasting_problems,
 * while counter_rises compares the counters of two records.
 */
#include "agent/sample/disk_health.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

std::string pct_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f%%", v);
  return buf;
}

}  // namespace

const char* verdict_name(HealthVerdict v) {
  switch (v) {
    case HealthVerdict::unknown: return "unknown";
    case HealthVerdict::good: return "good";
    case HealthVerdict::attention: return "attention";
    case HealthVerdict::failing: return "failing";
  }
  return "unknown";
}

std::vector<std::string> lasting_problems(const hw::SmartReading& r, bool& critical) {
  std::vector<std::string> out;
  critical = false;
  if (r.access != hw::SmartAccess::read) return out;
  if (r.passed == 0) {
    out.emplace_back("autoevaluarea SMART spune că discul se defectează");
    critical = true;
  }
  if (r.critical_warning > 0) {
    std::string t = "avertisment critic:";
    bool first = true;
    for (const std::string& w : hw::critical_warning_texts(r.critical_warning)) {
      t += (first ? " " : ", ") + w;
      first = false;
    }
    out.push_back(t);
    critical = true;
  }
  // A threshold of 0 or less skips the check, and spare equal to the threshold passes: 10 against
  // 10 adds nothing, 9 against 10 is critical.
  if (r.spare_threshold_pct > 0 && r.spare_pct < r.spare_threshold_pct) {
    out.push_back("rezerva a scăzut la " + pct_text(r.spare_pct) + ", sub pragul de " + pct_text(r.spare_threshold_pct));
    critical = true;
  }
  // Wear alone leaves critical unset, so assess_health rates a drive at 95 % wear as attention,
  // not failing.
  if (r.wear_pct >= 90) out.push_back("uzură " + pct_text(r.wear_pct) + " din durata de viață");
  return out;
}

ErrorCounters error_counters(const hw::SmartReading& r) {
  return {r.reallocated, r.pending, r.uncorrectable, r.media_errors};
}

std::vector<std::string> counter_rises(const ErrorCounters& before, const ErrorCounters& now) {
  struct Row {
    const char* label;
    int64_t ErrorCounters::*member;
  } rows[] = {{"sectoare realocate", &ErrorCounters::reallocated},
              {"sectoare în așteptare", &ErrorCounters::pending},
              {"sectoare necorectabile", &ErrorCounters::uncorrectable},
              {"erori de mediu", &ErrorCounters::media_errors}};
  std::vector<std::string> out;
  for (const Row& row : rows) {
    int64_t a = before.*row.member, b = now.*row.member;
    // a >= 0 drops a counter unknown before, and b > a then rules out one unknown now: -1 to 8 and
    // 8 to -1 both yield nothing.
    if (a >= 0 && b > a) out.push_back(std::string(row.label) + " " + std::to_string(a) + " → " + std::to_string(b));
  }
  return out;
}

std::string health_note(const hw::SmartReading& r) {
  if (r.access != hw::SmartAccess::no_permission) return r.note;
  return "Fără drept de citire: smartctl are nevoie de drepturi de administrator ca să citească sănătatea "
         "discului. Pornește kovrad ca root (serviciu de sistem), sau dă-i lui smartctl acces direct la discuri: "
         "sudo setcap cap_sys_rawio,cap_sys_admin+ep /usr/sbin/smartctl (atunci orice utilizator poate interoga "
         "discurile cu smartctl).";
}

HealthFindings assess_health(const hw::SmartReading& r) {
  HealthFindings f;
  if (r.access != hw::SmartAccess::read) return f;
  bool critical = false;
  f.reasons = lasting_problems(r, critical);
  f.verdict = critical ? HealthVerdict::failing : f.reasons.empty() ? HealthVerdict::good : HealthVerdict::attention;
  struct Row {
    const char* label;
    int64_t v;
  } rows[] = {{"sectoare realocate", r.reallocated},
              {"sectoare în așteptare", r.pending},
              {"sectoare necorectabile", r.uncorrectable},
              {"erori de mediu", r.media_errors}};
  for (const Row& row : rows)
    if (row.v > 0) {
      f.reasons.push_back(std::to_string(row.v) + " " + row.label);
      // A nonzero counter lifts good to attention but never softens failing.
      if (f.verdict == HealthVerdict::good) f.verdict = HealthVerdict::attention;
    }
  return f;
}

DiskHealthWatch::DiskHealthWatch(HealthReader reader, std::function<double()> steady_now, double every_s)
    : reader_(std::move(reader)), steady_now_(std::move(steady_now)), every_s_(every_s) {}

DiskHealthWatch::~DiskHealthWatch() {
  {
    // Set under the lock so that loop cannot test its wait condition, miss the flag and then sleep
    // through the notification.
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  // Lets a reader call in progress see the stop, since join waits for that call to return.
  stopping_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DiskHealthWatch::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void DiskHealthWatch::set_disks(const std::vector<std::string>& names) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The comparison is order-sensitive, so the same drives in another order count as a changed
    // list.
    if (names == targets_) return;
    targets_ = names;
    std::map<std::string, Entry> kept;
    for (const std::string& n : names) {
      auto it = entries_.find(n);
      // A drive that stays keeps its old record, which latest goes on returning until a new
      // reading is stored; removed drives vanish with the old map.
      Entry e = it != entries_.end() ? it->second : Entry();
      e.next_due = 0;  // the list changed: read every drive again
      kept[n] = e;
    }
    entries_ = std::move(kept);
    changed_ = true;
  }
  wake_.notify_all();
}

void DiskHealthWatch::store(const std::string& name, hw::SmartReading r) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;  // the drive left while it was being read
  Entry& e = it->second;
  // A drive asleep, a smartctl that hung once: the last good record still stands.
  if (r.access == hw::SmartAccess::read || !e.has_reading || e.reading.access != hw::SmartAccess::read)
    e.reading = std::move(r);
  e.has_reading = true;
  e.next_due = steady_now_() + every_s_;
}

void DiskHealthWatch::refresh() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> g(mu_);
    names = targets_;
  }
  for (const std::string& n : names) {
    hw::SmartReading r = reader_(n, stopping_);
    std::lock_guard<std::mutex> g(mu_);
    store(n, std::move(r));
  }
}

std::map<std::string, hw::SmartReading> DiskHealthWatch::latest() const {
  std::lock_guard<std::mutex> g(mu_);
  std::map<std::string, hw::SmartReading> out;
  for (const auto& [n, e] : entries_)
    if (e.has_reading) out[n] = e.reading;
  return out;
}

void DiskHealthWatch::loop() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    double now = steady_now_();
    std::string due;
    double next = now + every_s_;
    for (const std::string& n : targets_) {
      const Entry& e = entries_[n];
      if (e.next_due <= now) {
        due = n;
        break;
      }
      next = std::min(next, e.next_due);
    }
    if (!due.empty()) {
      lk.unlock();
      // The lock is free here, so latest and set_disks need not wait for a slow drive. due is a
      // copy, and store looks the entry up again, because both targets_ and entries_ may be
      // replaced meanwhile.
      hw::SmartReading r = reader_(due, stopping_);
      lk.lock();
      store(due, std::move(r));
      continue;
    }
    changed_ = false;
    // Sleeps until the earliest due time: with every_s_ at 600 and drives due in 200 and 450
    // seconds, the wait is 200. With no drives listed it is the full 600.
    double wait = std::max(0.05, next - now);
    wake_.wait_for(lk, std::chrono::duration<double>(wait), [this] { return stop_ || changed_; });
  }
}
