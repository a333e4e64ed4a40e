/*
 * Drives the guard's settings from one table, kSpecs, that ties a key to its field, its kind and
 * its accepted values. apply_guard_key uses a row to turn text into the field, and guard_key_value
 * uses the same row to turn the field back into text. On top of these two, limits_text writes the
 * editable keys that differ from a base record and apply_limits_text reads them back. Because only
 * differences are saved, the record given to load_limits_file must already hold the base values.
 */
#include "agent/config/guard_config.h"

#include <cmath>
#include <cstdio>

#include "agent/config/key_line.h"
#include "common/number_text.h"
#include "common/text.h"

namespace {

// The kind decides which member pointer of KeySpec is followed: b, d, i, s or l in this order. A
// row whose kind and pointer disagree would go through a null member pointer.
enum class Kind { Switch, Number, Integer, Word, List };

// One guard key: its field (exactly one member pointer is set) and what it accepts.
struct KeySpec {
  const char* key;
  Kind kind;
  // Inclusive bounds, read only for Number and Integer.
  double lo = 0, hi = 0;
  bool auto_ok = false;  // "auto" or empty stores 0
  bool GuardConfig::*b = nullptr;
  double GuardConfig::*d = nullptr;
  int32_t GuardConfig::*i = nullptr;
  std::string GuardConfig::*s = nullptr;
  std::vector<std::string> GuardConfig::*l = nullptr;
  // The accepted words of a Word key; unused places stay null and are skipped.
  const char* words[3] = {nullptr, nullptr, nullptr};
  bool append = false;  // lists: add to the list instead of replacing it
};

KeySpec sw(const char* k, bool GuardConfig::*m) {
  KeySpec s{k, Kind::Switch};
  s.b = m;
  return s;
}
KeySpec num(const char* k, double GuardConfig::*m, double lo, double hi, bool auto_ok = false) {
  KeySpec s{k, Kind::Number, lo, hi, auto_ok};
  s.d = m;
  return s;
}
// The bounds are doubles because integer keys are parsed and checked as doubles before they are
// cut.
KeySpec integer(const char* k, int32_t GuardConfig::*m, double lo, double hi) {
  KeySpec s{k, Kind::Integer, lo, hi};
  s.i = m;
  return s;
}
KeySpec word(const char* k, std::string GuardConfig::*m, const char* a, const char* b, const char* c) {
  KeySpec s{k, Kind::Word};
  s.s = m;
  s.words[0] = a;
  s.words[1] = b;
  s.words[2] = c;
  return s;
}
KeySpec list(const char* k, std::vector<std::string> GuardConfig::*m, bool append) {
  KeySpec s{k, Kind::List};
  s.l = m;
  s.append = append;
  return s;
}

using G = GuardConfig;
// A key in kEditableKeys needs a row here, otherwise guard_key_value gives "" for it and
// limits_text never writes it. For the rows ending in true, 0 lies below the lower bound, so the
// text "0" is refused and only "auto" or an empty value stores 0.
const KeySpec kSpecs[] = {
    sw("guard", &G::guard),
    num("pause_cpu_temp", &G::pause_cpu_temp, 40, 110, true),
    num("pause_gpu_temp", &G::pause_gpu_temp, 40, 110),
    num("pause_disk_temp", &G::pause_disk_temp, 30, 100),
    sw("pause_cpu_on", &G::pause_cpu_on),
    sw("pause_gpu_on", &G::pause_gpu_on),
    sw("pause_disk_on", &G::pause_disk_on),
    word("throttle", &G::throttle, "auto", "on", "off"),
    num("throttle_temp", &G::throttle_temp, 40, 110, true),
    num("throttle_release", &G::throttle_release, 30, 105, true),
    integer("pause_after_s", &G::pause_after_s, 1, 3600),
    integer("resume_after_s", &G::resume_after_s, 5, 3600),
    num("resume_margin", &G::resume_margin, 1, 40),
    sw("stop", &G::stop),
    word("stop_action", &G::stop_action, "slow", "kill", nullptr),
    num("stop_cpu_temp", &G::stop_cpu_temp, 40, 115, true),
    num("stop_gpu_temp", &G::stop_gpu_temp, 40, 115),
    num("stop_disk_temp", &G::stop_disk_temp, 30, 100),
    sw("stop_cpu_on", &G::stop_cpu_on),
    sw("stop_gpu_on", &G::stop_gpu_on),
    sw("stop_disk_on", &G::stop_disk_on),
    integer("stop_after_s", &G::stop_after_s, 1, 3600),
    integer("slow_pct", &G::slow_pct, 10, 90),
    list("pause_slices", &G::pause_slices, false),
    sw("pause_heavy", &G::pause_heavy),
    num("heavy_cpu", &G::heavy_cpu, 1, 10000),
    list("protect", &G::protect, true),
    num("ram_alert_pct", &G::ram_alert_pct, 0, 50),
    num("disk_full_pct", &G::disk_full_pct, 50, 100),
    sw("notify", &G::notify),
    integer("alert_keep_days", &G::alert_keep_days, 1, 365),
};

const KeySpec* find_spec(std::string_view key) {
  for (const KeySpec& s : kSpecs)
    if (key == s.key) return &s;
  return nullptr;
}

// Words must match exactly, case included: "on" is accepted and "On" is refused. `out` is written
// only on a match.
bool parse_switch(std::string_view v, bool& out) {
  for (const char* on : {"1", "true", "yes", "on", "da"})
    if (v == on) return out = true, true;
  for (const char* off : {"0", "no", "nu", "off", "false"})
    if (v == off) return out = false, true;
  return false;
}

// "%g" keeps six significant digits and drops trailing zeros, so 88.0 gives "88" and 97.5 gives
// "97.5".
std::string format_g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::vector<std::string> split_list(std::string_view v) {
  std::vector<std::string> out;
  size_t start = 0;
  // Empty pieces are dropped: "a,,b" gives "a" and "b". The last piece has no comma, so `comma`
  // becomes the size and `start` ends one past it, which stops the loop; an empty text gives an
  // empty list.
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string_view::npos) comma = v.size();
    std::string piece = trim(v.substr(start, comma - start));
    if (!piece.empty()) out.push_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool is_editable_key(std::string_view key) {
  for (const char* k : kEditableKeys)
    if (key == k) return true;
  return false;
}

bool apply_guard_key(GuardConfig& cfg, std::string_view key, std::string_view value) {
  const KeySpec* s = find_spec(key);
  if (!s) return false;
  switch (s->kind) {
    case Kind::Switch: {
      bool v;
      if (!parse_switch(value, v)) return false;
      cfg.*(s->b) = v;
      return true;
    }
    case Kind::Number: {
      // Has to come before the range check, which would refuse both the word and the 0 it stands
      // for.
      if (s->auto_ok && (value.empty() || value == "auto")) {
        cfg.*(s->d) = 0;
        return true;
      }
      double v;
      if (!whole_double(value, v) || v < s->lo || v > s->hi) return false;
      cfg.*(s->d) = v;
      return true;
    }
    case Kind::Integer: {
      double v;
      if (!whole_double(value, v) || v < s->lo || v > s->hi) return false;
      // The range was checked before the fraction is cut: for slow_pct, 50.7 is stored as 50, but
      // 90.5 is refused although it would cut to 90.
      cfg.*(s->i) = static_cast<int32_t>(std::trunc(v));
      return true;
    }
    case Kind::Word:
      // The null test comes first because comparing a string_view with a null pointer is
      // undefined.
      for (const char* w : s->words)
        if (w && value == w) {
          cfg.*(s->s) = std::string(value);
          return true;
        }
      return false;
    case Kind::List: {
      std::vector<std::string> pieces = split_list(value);
      std::vector<std::string>& target = cfg.*(s->l);
      // pause_slices starts from scratch on each line, so an empty value clears even the built-in
      // entry. protect keeps growing: "a" on one line and "b,c" on the next give a, b, c.
      if (!s->append) target.clear();
      target.insert(target.end(), pieces.begin(), pieces.end());
      return true;
    }
  }
  return false;
}

std::string guard_key_value(const GuardConfig& cfg, std::string_view key) {
  if (!is_editable_key(key)) return "";
  const KeySpec* s = find_spec(key);
  if (!s) return "";
  switch (s->kind) {
    case Kind::Switch: return cfg.*(s->b) ? "on" : "off";
    case Kind::Number: {
      double v = cfg.*(s->d);
      // The inverse of the "auto" branch in apply_guard_key, so the text written for 0 can be read
      // back; "0" itself would be refused.
      if (s->auto_ok && v <= 0) return "auto";
      return format_g(v);
    }
    case Kind::Integer: return format_g(static_cast<double>(cfg.*(s->i)));
    case Kind::Word: return cfg.*(s->s);
    case Kind::List: break;  // no list is editable
  }
  return "";
}

std::string limits_text(const GuardConfig& current, const GuardConfig& base) {
  // The leading "#" makes split_key_line skip this line when the file is read again.
  std::string text =
      "# Limite schimbate din aplicația Kovra (suprascriu kovra.conf). Șterge fișierul ca să revii.\n";
  for (const char* k : kEditableKeys) {
    // Texts are compared, not fields, so a difference too small for "%g" to show is not written.
    // With 88 in the base and 85 now, the line is "pause_gpu_temp = 85".
    std::string v = guard_key_value(current, k);
    if (v != guard_key_value(base, k)) text += std::string(k) + " = " + v + "\n";
  }
  return text;
}

void apply_limits_text(GuardConfig& cfg, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string key, value;
    // The result is dropped on purpose: a refused line leaves its field at the value it had, and
    // the following lines still apply.
    if (split_key_line(text.substr(start, nl - start), key, value)) apply_guard_key(cfg, key, value);
    start = nl + 1;
  }
}

void load_limits_file(GuardConfig& cfg, const std::string& path) {
  std::string text;
  if (read_file(path, text)) apply_limits_text(cfg, text);
}

std::string save_limits_file(const std::string& path, const GuardConfig& current, const GuardConfig& base) {
  // With nothing changed the file is still written and holds just the comment line.
  return write_file_atomic(path, limits_text(current, base));
}
