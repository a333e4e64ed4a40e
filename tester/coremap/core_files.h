// The tester's permanent per-core files in the data directory: the core map (smmap.txt), the known
// incident stamps of cores.jsonl, the incident and result appends, and the per-class reset files.
//
// Concurrency: every method may run on any thread at once. `mutex` guards `smmap`, `seen_ts` and the
// appends (so lines of two writers never interleave); the reset files are written under it and read
// unlocked. No other lock is taken while `mutex` is held, so callers may hold their own locks first.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tester/coremap/core_map.h"
#include "tester/coremap/core_map_build.h"

class CoreFiles {
 public:
  explicit CoreFiles(std::string data_dir);

  // Reads smmap.txt and the stamps of cores.jsonl.
  void load();
  void append_incident(const std::string& line);
  void append_result(const std::string& line);
  // Unix seconds of the class's last reset (0 when none).
  double reset_time(const std::string& device_class) const;
  void reset(const std::string& device_class, double now);
  // Appends the incident records of the new driver Xid lines among `lines`.
  void add_xid_incidents(const std::vector<std::string>& lines, bool in_run, const std::string& run_id);
  bool seen(const std::string& ts) const;
  // Marks de-duplication stamps as known without writing incidents (errors the tester provoked).
  void mark_seen(const std::vector<std::string>& stamps);
  // Rewrites smmap.txt with the places found now (older lines kept where nothing replaced them)
  // and takes it as the map. Empty on success, else why the file could not be written.
  std::string save_map(const std::string& header, const std::vector<MapEntry>& found);
  // The cores document of the web pages.
  std::string cores_json() const;

 private:
  const std::string data_dir_;
  mutable std::mutex mutex_;
  SmMap smmap_;
  std::set<std::string> seen_ts_;
};
