// The Runner's side of the core files and the driver's Xid incidents: the run id and the run's
// Xid list come from the run record, the files from CoreFiles.
#include "tester/run_time.h"
#include "tester/runner.h"
#include "tester/xid.h"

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

void Runner::import_journal() {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_import_t_.store(wall_now());
  std::vector<std::string> lines = read_kernel_log(log_cursor_, log_source_);
  if (lines.empty()) return;
  bool in_run = running_.load();
  if (in_run) {
    std::lock_guard<std::mutex> lk(state_mutex_);
    for (const std::string& l : lines)
      if (is_xid_line(l)) rec_.xid_lines.push_back(l);
  }
  xid_incidents(lines, in_run);
}
