/*
 * Keeps the SM map and the set of seen time stamps in memory and appends records to the files
 * beside them. One mutex guards both members and the writes made here. It is not recursive, so a
 * method holding it must not call another that locks. load replaces both members with what the
 * files hold.
 */
#include "tester/coremap/core_files.h"

#include "common/text.h"
#include "tester/coremap/xid.h"

CoreFiles::CoreFiles(std::string data_dir) : data_dir_(std::move(data_dir)) {}

void CoreFiles::load() {
  SmMap m = load_smmap(data_dir_);
  std::set<std::string> stamps = load_seen_ts(data_dir_);
  // The files are read before locking, so other threads wait only for the two moves.
  std::lock_guard<std::mutex> lk(mutex_);
  smmap_ = std::move(m);
  seen_ts_ = std::move(stamps);
}

void CoreFiles::append_incident(const std::string& line) {
  std::lock_guard<std::mutex> lk(mutex_);
  append_line(data_dir_ + "/cores.jsonl", line);
}

void CoreFiles::append_result(const std::string& line) {
  std::lock_guard<std::mutex> lk(mutex_);
  append_line(data_dir_ + "/results.jsonl", line);
}

double CoreFiles::reset_time(const std::string& device_class) const { return read_reset_time(data_dir_, device_class); }

void CoreFiles::reset(const std::string& device_class, double now) {
  std::lock_guard<std::mutex> lk(mutex_);
  write_reset_time(data_dir_, device_class, now);
}

void CoreFiles::add_xid_incidents(const std::vector<std::string>& lines, bool in_run, const std::string& run_id) {
  // reset_time does not lock; the inner block below frees the mutex before append_incident takes
  // it again.
  double since = reset_time("gpu");
  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    records = xid_records(lines, since, in_run, run_id, seen_ts_, smmap_);
  }
  for (const std::string& r : records) append_incident(r);
}

bool CoreFiles::seen(const std::string& ts) const {
  std::lock_guard<std::mutex> lk(mutex_);
  return seen_ts_.count(ts) != 0;
}

void CoreFiles::mark_seen(const std::vector<std::string>& stamps) {
  std::lock_guard<std::mutex> lk(mutex_);
  seen_ts_.insert(stamps.begin(), stamps.end());
}

std::string CoreFiles::save_map(const std::string& header, const std::vector<MapEntry>& found) {
  const std::string path = data_dir_ + "/smmap.txt";
  std::lock_guard<std::mutex> lk(mutex_);
  std::string old;
  // A missing file leaves old empty. The lock spans read and write, so two saves cannot overwrite
  // each other's entries.
  read_file(path, old);
  const std::string text = smmap_file_text(header, found, old);
  std::string err = write_file_atomic(path, text);
  // Only after a successful write, so memory does not run ahead of the file.
  if (err.empty()) smmap_ = parse_smmap(text);
  return err;
}

std::string CoreFiles::cores_json() const {
  SmMap copy;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    copy = smmap_;
  }
  return cores_document(data_dir_, copy);
}
