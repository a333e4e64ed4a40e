#include "agent/sample/events.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/alert_levels.h"
#include "common/json_valid.h"
#include "common/json_writer.h"
#include "common/text.h"

namespace {

// Held while a line is appended and across the compaction's read and rename: the collector and the
// alert sender write from different threads, and an append to the replaced file would be lost.
std::mutex g_file_lock;

// The wall time at the start of a log line, when it has one.
bool line_time(const std::string& line, double& t) {
  return std::sscanf(line.c_str(), "{\"t\":%lf", &t) == 1;
}

// Recent, and one whole JSON object: a line torn by a crash (or joined to the next one) is
// neither served nor kept, so one bad write cannot spoil the answers for two days.
bool worth_keeping(const std::string& line, double now_wall) {
  double t;
  return line_time(line, t) && t >= now_wall - kEventKeepSeconds && json_object_valid(line);
}

void write_line(const std::string& path, double t, const std::string& lvl, const std::string& key, const char* ev,
                const std::string& text, double dur, double peak) {
  if (path.empty()) return;
  JsonWriter w;
  w.begin_object().kv("t", t).kv("lvl", lvl).kv("key", key).kv("ev", ev).kv("text", text);
  if (dur > 0) w.kv("dur", dur);
  if (!std::isnan(peak)) w.kv("peak", peak);
  w.end();
  append_event_line(path, w.text());  // a line that cannot be written is lost; the log is advisory
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void EventLog::log_start(double now_wall) {
  write_line(path, now_wall, alert_level::kInfo, "agent", "start", "Agentul Kovra a pornit (PC pornit sau serviciu repornit).", 0,
             NAN);
}

void EventLog::update(const std::vector<Insight>& insights, double now_wall) {
  for (const Insight& in : insights) {
    if (in.key.empty()) continue;
    auto it = active.find(in.key);
    if (it == active.end()) {
      active[in.key] = {in.lvl, in.text, now_wall, now_wall, in.value};
      write_line(path, now_wall, in.lvl, in.key, "start", in.text, 0, in.value);
    } else {
      it->second.last = now_wall;
      if (!std::isnan(in.value) && (std::isnan(it->second.peak) || in.value > it->second.peak))
        it->second.peak = in.value;
    }
  }
  for (auto it = active.begin(); it != active.end();) {
    const ActiveEvent& e = it->second;
    if (now_wall - e.last > kEventQuiet) {
      write_line(path, now_wall, e.lvl, it->first, "end", e.text, e.last - e.start, e.peak);
      it = active.erase(it);
    } else {
      ++it;
    }
  }
}

std::string append_event_line(const std::string& path, const std::string& line) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  return append_line(path, line);
}

size_t compact_events_file(const std::string& path, double now_wall) {
  std::lock_guard<std::mutex> hold(g_file_lock);
  std::string text;
  if (!read_file(path, text)) return 0;
  std::vector<std::string> lines = split_lines(text);
  std::vector<const std::string*> kept;
  for (const std::string& l : lines)
    if (worth_keeping(l, now_wall)) kept.push_back(&l);
  size_t first = kept.size() > kEventKeepLines ? kept.size() - kEventKeepLines : 0;
  size_t count = kept.size() - first;
  if (count != lines.size()) {
    std::string out;
    for (size_t i = first; i < kept.size(); ++i) {
      out += *kept[i];
      out += '\n';
    }
    write_file_atomic(path, out);
  }
  return count;
}

void EventLog::compact_if_due(double now_steady, double now_wall) {
  // The first sample compacts whatever the monotonic clock reads (it may be under an hour after boot).
  if (compacted_t >= 0 && now_steady - compacted_t <= 3600.0) return;
  if (!path.empty()) compact_events_file(path, now_wall);
  compacted_t = now_steady;
}

std::string read_events_json(const std::string& state_dir, double now_wall) {
  std::string text;
  if (!read_file(state_dir + "/events.jsonl", text)) return "[]";
  JsonWriter w;
  w.begin_array();
  for (const std::string& l : split_lines(text))
    if (worth_keeping(l, now_wall)) w.raw(l);
  w.end();
  return w.out;
}

std::string read_events_json(const std::string& state_dir) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return read_events_json(state_dir, static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) / 1e6);
}
