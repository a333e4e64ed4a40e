// The event log (events.jsonl): when a noteworthy condition started and ended, with its peak.
#pragma once
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "agent/sample/insights.h"

struct ActiveEvent {
  std::string lvl;
  std::string text;
  double start = 0;
  double last = 0;
  double peak = NAN;
};

// An event ends once its condition has not been seen for this long.
inline constexpr double kEventQuiet = 30.0;
// The log keeps two days and at most this many lines.
inline constexpr double kEventKeepSeconds = 172800.0;
inline constexpr size_t kEventKeepLines = 5000;

struct EventLog {
  std::string path;  // empty: nothing is written
  std::map<std::string, ActiveEvent> active;
  double compacted_t = -1;  // steady seconds of the last compaction; -1 = not yet

  // Appends the agent start line.
  void log_start(double now_wall);
  // Starts, refreshes and ends events from one sample's insights.
  void update(const std::vector<Insight>& insights, double now_wall);
  // Once an hour: drops lines older than two days, keeps the last 5000.
  void compact_if_due(double now_steady, double now_wall);
};

// Appends one line to the log. Every writer of events.jsonl goes through this, so a line written
// while the hourly compaction rewrites the file lands in the new file, not in the one replaced.
std::string append_event_line(const std::string& path, const std::string& line);
// Rewrites the file with only the lines worth keeping; returns how many were kept.
size_t compact_events_file(const std::string& path, double now_wall);
// "[" + every line of the last 48 hours, joined by "," + "]"; "[]" when there is no file.
std::string read_events_json(const std::string& state_dir);
std::string read_events_json(const std::string& state_dir, double now_wall);
