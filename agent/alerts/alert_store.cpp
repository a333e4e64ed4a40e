/*
 * Keeps the alerts in memory in the order they were added and mirrors them to a file with one JSON
 * object per line. init loads that file; add, resolve and ack change the list under mu_ and
 * rewrite the whole file through save. The listener is told of raised and resolved alerts only
 * after the lock is released, and not of those loaded by init. Reading back uses a small field
 * scanner made for the flat lines that write_alert produces, not a general JSON parser.
 */
#include "agent/alerts/alert_store.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/text.h"

double system_wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

void write_alert(JsonWriter& w, const Alert& a) {
  w.begin_object()
      .kv("id", a.id)
      .kv("t", a.t)
      .kv("lvl", a.lvl)
      .kv("kind", a.kind)
      .kv("text", a.text)
      .kv("paused", a.paused)
      .kv("acked", a.acked)
      .kv("ack_t", a.ack_t)
      .kv("resolved_t", a.resolved_t)
      .kv("resolved_text", a.resolved_text)
      .end();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `"key":` in one stored line: a string with its escapes undone, or the raw text
// up to the next "," or "}". False when the key is absent.
bool field(std::string_view line, std::string_view key, std::string& out, bool& quoted) {
  // The quotes are part of the pattern, so a search for t does not stop at ack_t or text. A quote
  // inside a stored text is escaped, so the text cannot imitate a key either.
  std::string pat;
  pat.reserve(key.size() + 3);
  pat.push_back('"');
  pat.append(key);
  pat.append("\":");
  size_t at = line.find(pat);
  if (at == std::string_view::npos) return false;
  size_t i = at + pat.size();
  out.clear();
  quoted = i < line.size() && line[i] == '"';
  if (!quoted) {
    size_t end = line.find_first_of(",}", i);
    out = line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    return true;
  }
  for (++i; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') break;
    // A backslash that ends the line has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 >= line.size()) {
      out.push_back(c);
      continue;
    }
    char e = line[++i];
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == 'u') {
      int v = 0, n = 0;
      while (n < 4 && i + 1 < line.size() && hex_value(line[i + 1]) >= 0) v = v * 16 + hex_value(line[++i]), ++n;
      out.push_back(static_cast<char>(v & 0xff));
    } else {
      out.push_back(e);
    }
  }
  return true;
}

std::string str_field(std::string_view line, std::string_view key) {
  std::string v;
  bool q;
  if (!field(line, key, v, q)) return "";
  return v;
}

// A missing or unreadable number reads as 0, which for resolved_t means still open.
double num_field(std::string_view line, std::string_view key) {
  std::string v;
  bool q;
  double d = 0;
  if (!field(line, key, v, q) || !leading_double(trim(v), d)) return 0;
  return d;
}

// Line feeds and tabs separate the records and columns of unacked_txt, so they may not occur
// inside a text.
std::string feed_text(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  return s;
}

}  // namespace

std::string alert_line(const Alert& a) {
  JsonWriter w;
  write_alert(w, a);
  return w.out;
}

bool parse_alert_line(std::string_view line, Alert& out) {
  std::string raw;
  bool quoted;
  int64_t id = 0;
  // The id is checked before out is touched, so a rejected line leaves the caller's alert as it
  // was. Ids start at 1, which leaves 0 free to mean none in open_id.
  if (!field(line, "id", raw, quoted) || !leading_integer(trim(raw), id) || id <= 0 || id > kMaxAlertId) return false;
  out = Alert{};
  out.id = id;
  out.t = num_field(line, "t");
  out.lvl = str_field(line, "lvl");
  out.kind = str_field(line, "kind");
  out.text = str_field(line, "text");
  out.paused = str_field(line, "paused");
  out.acked = field(line, "acked", raw, quoted) && !quoted && trim(raw) == "true";
  out.ack_t = num_field(line, "ack_t");
  out.resolved_t = num_field(line, "resolved_t");
  out.resolved_text = str_field(line, "resolved_text");
  return true;
}

// Lines that do not parse are skipped, and the save at the end then removes them from the file
// too.
void Alerts::init(const std::string& path, int32_t keep_days) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  keep_days_ = keep_days;
  std::string text;
  read_file(path_, text);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a line feed is still read.
    if (nl == std::string::npos) nl = text.size();
    Alert a;
    if (parse_alert_line(std::string_view(text).substr(start, nl - start), a)) {
      // Taken before prune, so the ids of alerts dropped below are not given out again in this
      // run.
      if (a.id > last_id_) last_id_ = a.id;
      list_.push_back(std::move(a));
    }
    start = nl + 1;
  }
  prune();
  save();
}

int64_t Alerts::add(const std::string& lvl, const std::string& kind, const std::string& text,
                    const std::string& paused) {
  Alert a;
  Listener tell;
  {
    std::lock_guard<std::mutex> lock(mu_);
    double now = clock_();
    int64_t id = static_cast<int64_t>(now * 1000.0);
    // Ids are clock milliseconds, pushed up to stay increasing: at 1700000000.5 s the first alert
    // gets 1700000000500 and a second in the same millisecond gets 1700000000501. A clock set back
    // is handled the same way.
    if (id <= last_id_) id = last_id_ + 1;
    if (id > kMaxAlertId) id = kMaxAlertId;  // only reachable from a file edited up to the bound
    last_id_ = id;
    a.id = id;
    a.t = now;
    a.lvl = lvl;
    a.kind = kind;
    a.text = text;
    a.paused = paused;
    list_.push_back(a);
    prune();
    save();
    tell = listener_;
  }
  // Called on copies and without mu_, so the listener may use this store; under the lock such a
  // call would deadlock.
  if (tell) tell(a);
  return a.id;
}

// Searches from the newest, so if several alerts of a kind are open the latest one is returned.
int64_t Alerts::open_id(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if (it->kind == kind && it->resolved_t == 0) return it->id;
  return 0;
}

// An alert already resolved keeps its first time and text and is not announced again; an unknown
// id changes nothing. Resolving does not acknowledge, so the alert still counts in unacked.
void Alerts::resolve(int64_t id, const std::string& text) {
  std::vector<Alert> done;
  Listener tell;
  {
    std::lock_guard<std::mutex> lock(mu_);
    double now = clock_();
    for (Alert& a : list_)
      if (a.id == id && a.resolved_t == 0) {
        a.resolved_t = now;
        a.resolved_text = text;
        done.push_back(a);
      }
    save();
    tell = listener_;
  }
  if (tell)
    for (const Alert& a : done) tell(a);
}

void Alerts::set_listener(Listener l) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(l);
}

// Returns whether something changed, so a repeated acknowledgement or an unknown id gives false
// and the file is not written.
bool Alerts::ack(std::string_view arg) {
  std::lock_guard<std::mutex> lock(mu_);
  bool all = arg == "all";
  int64_t id = 0;
  if (!all && !leading_integer(arg, id)) return false;
  double now = clock_();
  bool changed = false;
  for (Alert& a : list_)
    if (!a.acked && (all || a.id == id)) {
      a.acked = true;
      a.ack_t = now;
      changed = true;
    }
  if (changed) {
    // Acknowledging can make an alert removable at once: prune goes by the time it was raised, so
    // with 30 days kept, one from 40 days ago disappears here.
    prune();
    save();
  }
  return changed;
}

int64_t Alerts::unacked() {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t n = 0;
  for (const Alert& a : list_) n += a.acked ? 0 : 1;
  return n;
}

std::string Alerts::json() {
  std::lock_guard<std::mutex> lock(mu_);
  JsonWriter w;
  w.begin_array();
  // Newest first, while unacked_txt lists the oldest first.
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) write_alert(w, *it);
  w.end();
  return w.out;
}

std::string Alerts::unacked_txt() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const Alert& a : list_)
    if (!a.acked) out += std::to_string(a.id) + "\t" + a.lvl + "\t" + feed_text(a.text) + "\n";
  return out;
}

std::vector<Alert> Alerts::list() {
  std::lock_guard<std::mutex> lock(mu_);
  return list_;
}

// Needs mu_ held, as save does. Age removes only acknowledged alerts; an unacknowledged one can be
// lost only to the size limit.
void Alerts::prune() {
  double cutoff = clock_() - static_cast<double>(keep_days_) * 86400.0;
  std::erase_if(list_, [&](const Alert& a) { return a.acked && a.t < cutoff; });
  // Runs after the age rule, so expired alerts do not use up places. With three too many, the
  // first three, the oldest added, go.
  if (list_.size() > kMaxAlerts) list_.erase(list_.begin(), list_.end() - kMaxAlerts);
}

void Alerts::save() {
  // Without a path the store lives in memory only.
  if (path_.empty()) return;
  std::string text;
  for (const Alert& a : list_) {
    text += alert_line(a);
    text.push_back('\n');
  }
  // A failed write keeps the change in memory only; the next change tries again.
  write_file_atomic(path_, text);
}
