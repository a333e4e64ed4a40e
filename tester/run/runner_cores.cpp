// The Runner's side of the core files and the driver's Xid incidents: the run id and the run's
// Xid list come from the run record, the files from CoreFiles; the kernel log is read by the log
// thread, by the run when it ends and by the map step.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tester/base/clocks.h"
#include "tester/run/runner.h"
#include "tester/coremap/xid.h"

double Runner::reset_time(const std::string& cls) const { return files_.reset_time(cls); }

void Runner::reset_cores(const std::string& cls) { files_.reset(cls, wall_now()); }

bool Runner::incident_seen(const std::string& ts) const { return files_.seen(ts); }

void Runner::xid_incidents(const std::vector<std::string>& lines, bool in_run) {
  std::string id;
  if (in_run) {
    std::lock_guard<std::mutex> lk(state_mutex_);
    id = rec_.run_id;
  }
  files_.add_xid_incidents(lines, in_run, id);
}

std::string Runner::cores_json() const { return files_.cores_json(); }

std::vector<std::string> Runner::take_kernel_log() {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_import_t_.store(wall_now());
  return read_kernel_log(log_cursor_, log_source_);
}

void Runner::account_log_lines(const std::vector<std::string>& lines) {
  // A line is the open run's when it was logged after the run started, whenever it is read.
  const double from = log_run_from_.load();
  std::vector<std::string> before, during, own;
  for (const std::string& l : lines) {
    // A fault the core map provoked, arriving late: it is no incident of the card.
    if (is_xid_line(l) && own_faults_.owns(l)) {
      XidLine x;
      if (parse_xid_line(l, 0, true, x)) own.push_back(x.ts_text + "/" + std::to_string(x.xid));
      continue;
    }
    if (from > 0 && std::strtod(l.c_str(), nullptr) >= from)
      during.push_back(l);
    else
      before.push_back(l);
  }
  files_.mark_seen(own);
  if (!before.empty()) xid_incidents(before, false);
  if (during.empty()) return;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    for (const std::string& l : during)
      if (is_xid_line(l)) rec_.xid_lines.push_back(l);
  }
  xid_incidents(during, true);
}

void Runner::import_journal() {
  // The map step reads the log itself while it provokes faults.
  if (map_owns_log_.load()) {
    log_import_t_.store(wall_now());
    return;
  }
  account_log_lines(take_kernel_log());
}

void Runner::log_reader() {
  while (!sampler_exit_.load()) {
    if (log_import_t_.load() == 0 || wall_now() - log_import_t_.load() > 60) import_journal();
    for (int k = 0; k < 10 && !sampler_exit_.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
