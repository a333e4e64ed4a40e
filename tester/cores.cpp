// The Runner's side of the core map, the reset files and the driver's Xid incidents:
// it holds the locks around the core-map and Xid functions.
#include "tester/run_time.h"
#include "tester/runner.h"
#include "tester/xid.h"

void Runner::load_smmap() {
  // The file is read before the lock is taken, so other threads wait only for the move.
  SmMap m = ::load_smmap(data_dir);
  std::lock_guard<std::mutex> lk(files_mutex);
  smmap = std::move(m);
}

double Runner::reset_time(const std::string& cls) const { return read_reset_time(data_dir, cls); }

void Runner::reset_cores(const std::string& cls) {
  double now = wall_now();
  std::lock_guard<std::mutex> lk(files_mutex);
  write_reset_time(data_dir, cls, now);
}

void Runner::xid_incidents(const std::vector<std::string>& lines, bool in_run) {
  // Lines stamped before the last gpu reset are dropped, so importing old log text does not bring
  // back cleared incidents.
  double since = reset_time("gpu");
  std::string id;
  if (in_run) {
    // Released before files_mutex is taken below, so this function never holds the two together.
    std::lock_guard<std::mutex> lk(state_mutex);
    id = run_id;
  }
  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> lk(files_mutex);
    // Looks up and marks the stamps under one lock: two threads handing in the same line get one
    // record between them.
    records = xid_records(lines, since, in_run, id, seen_ts, smmap);
  }
  for (const std::string& r : records) add_incident(r);
}

std::string Runner::cores_json() {
  SmMap copy;
  {
    std::lock_guard<std::mutex> lk(files_mutex);
    // The copy lets the document be built, with its file reads, without holding up writers.
    copy = smmap;
  }
  return cores_document(data_dir, copy);
}

std::string Runner::run_map_step(size_t i, const GpuDesc&) {
  // Does no mapping: it reports the skip for step i and returns that outcome.
  push(static_cast<int>(i), kMapSkipEvent);
  return "skipped";
}

void Runner::import_journal() {
  // Held to the end, so the log cursor is used by one thread at a time and batches are handled in
  // the order they were read.
  std::lock_guard<std::mutex> guard(log_mutex);
  log_import_t.store(wall_now());
  std::vector<std::string> lines = read_kernel_log(log_cursor, log_source);
  if (lines.empty()) return;
  // Sampled once, so the whole batch is treated alike even if a run starts or ends meanwhile.
  bool in_run = running.load();
  if (in_run) {
    std::lock_guard<std::mutex> lk(state_mutex);
    for (const std::string& l : lines)
      if (is_xid_line(l)) xid_lines.push_back(l);
  }
  xid_incidents(lines, in_run);
}
