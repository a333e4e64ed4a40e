/*
 * Turns one AlertOut into the form each channel sends, while alert_goes_out decides from the
 * settings whether it may leave. The builders keep no state and depend on their arguments alone,
 * so one alert can be rendered for several channels in any order. The webhook gets a JSON object;
 * the command gets the same facts as strings, in its arguments and again in its environment. A
 * push title passes through header_value, because it travels as a header.
 */
#include "agent/alerts/alert_out.h"

#include <cstdio>

#include "common/alert_levels.h"
#include "common/json_writer.h"
#include "common/text.h"

namespace {

const char* state_text(const AlertOut& a) { return a.resolved ? "resolved" : "raised"; }

// Rounds to whole seconds: 1700000000.6 becomes 1700000001.
std::string time_text(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

// Three bytes make 24 bits, read as four 6-bit indexes into k, and = fills a short last group. The
// bytes E2 9C 93 give 56, 41, 50 and 19, so 4pyT; a lone A gives QQ==. Empty input gives empty
// output.
std::string base64(std::string_view s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i, rather than subtracting from size(), keeps an input of 0 or 1 bytes from wrapping
  // around.
  for (; i + 2 < s.size(); i += 3) {
    // Without the casts, a byte from 0x80 up could be sign-extended and spoil the bits above it.
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// A header value: control bytes (a line feed would end the header) become spaces; bytes beyond
// ASCII go out as one RFC 2047 word.
std::string header_value(std::string_view s) {
  std::string clean;
  bool ascii = true;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
    if (u >= 0x80) ascii = false;
    clean.push_back(c);
  }
  if (ascii) return clean;
  return "=?UTF-8?B?" + base64(clean) + "?=";
}

std::string level_word(const std::string& lvl) {
  if (lvl == alert_level::kCrit) return "critic";
  if (lvl == alert_level::kWarn) return "avertizare";
  return "info";
}

}  // namespace

bool alert_goes_out(const AlertOutConfig& cfg, const AlertOut& a) {
  if (!a.source.empty() && !cfg.peers) return false;
  if (a.resolved && !cfg.resolved) return false;
  // Resolved alerts face this test too: with min_level at warn, the end of an info alert stays in,
  // as its raise did.
  return static_cast<int>(level_of(a.level)) >= static_cast<int>(cfg.min_level);
}

std::string webhook_json(const AlertOut& a) {
  JsonWriter w;
  w.begin_object()
      .kv("id", a.id)
      .kv("level", a.level)
      .kv("kind", a.kind)
      .kv("text", a.text)
      .kv("host", a.host)
      .kv("agent", a.agent)
      .kv("time", a.time)
      .kv("state", state_text(a));
  // Absent while the alert is open, unlike KOVRA_ALERT_RESOLVED_TEXT, which is set to an empty
  // text then.
  if (a.resolved) w.kv("resolved_text", a.resolved_text);
  w.end();
  return w.out;
}

PushMessage push_message(const AlertOut& a) {
  PushMessage m;
  std::string title;
  const char* priority = "3";
  const char* tag = "information_source";
  if (a.resolved) {
    title = "✓ " + a.agent + ": rezolvat";
    tag = "white_check_mark";
    // The original text follows in brackets to show what has ended; with no resolving text it
    // stands alone.
    m.body = a.resolved_text.empty() ? a.text : a.resolved_text + "\n(" + a.text + ")";
  } else {
    title = (a.level == "info" ? "" : "⚠ ") + a.agent + ": " + level_word(a.level);
    if (a.level == alert_level::kCrit) priority = "5", tag = "rotating_light";
    if (a.level == alert_level::kWarn) priority = "4", tag = "warning";
    m.body = a.text;
  }
  m.headers = {"Title: " + header_value(title), std::string("Priority: ") + priority,
               std::string("Tags: ") + tag + ",kovra"};
  return m;
}

std::vector<std::string> command_args(const AlertOut& a) {
  return {std::to_string(a.id), a.level, a.kind, a.text, a.host, a.agent, time_text(a.time), state_text(a)};
}

std::vector<std::string> command_env(const AlertOut& a, const std::vector<std::string>& base) {
  std::vector<std::string> env;
  // Inherited entries are dropped first, since two of the same name would leave it to the reader
  // which value counts.
  for (const std::string& e : base)
    if (!starts_with(e, "KOVRA_ALERT_")) env.push_back(e);
  env.push_back("KOVRA_ALERT_ID=" + std::to_string(a.id));
  env.push_back("KOVRA_ALERT_LEVEL=" + a.level);
  env.push_back("KOVRA_ALERT_KIND=" + a.kind);
  env.push_back("KOVRA_ALERT_TEXT=" + a.text);
  env.push_back("KOVRA_ALERT_HOST=" + a.host);
  env.push_back("KOVRA_ALERT_AGENT=" + a.agent);
  env.push_back("KOVRA_ALERT_TIME=" + time_text(a.time));
  env.push_back(std::string("KOVRA_ALERT_STATE=") + state_text(a));
  env.push_back("KOVRA_ALERT_RESOLVED_TEXT=" + a.resolved_text);
  return env;
}

// Id 0 cannot match a stored alert, whose ids start at 1, and the empty source marks it as this
// agent's own.
AlertOut test_alert(const std::string& host, const std::string& agent, double now) {
  AlertOut a;
  a.id = 0;
  a.level = alert_level::kWarn;
  a.kind = "test";
  a.text = "Alertă de probă de la Kovra Monitor (" + agent + "). Dacă o vezi, canalul funcționează.";
  a.host = host;
  a.agent = agent;
  a.time = now;
  return a;
}
