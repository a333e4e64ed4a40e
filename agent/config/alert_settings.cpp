/*
 * Reads the alert settings from key and value pairs and checks them before they are stored.
 * apply_alert_key takes one pair at a time; target values go through parse_target, which checks
 * the address and each header before anything is added to the configuration. The other functions
 * translate levels, redact targets for display and warn when the configuration file can be read by
 * other users.
 */
#include "agent/config/alert_settings.h"

#include <sys/stat.h>

#include "agent/config/secret_text.h"
#include "common/alert_levels.h"
#include "common/text.h"

namespace {

// Bytes from 0x80 up pass, so UTF-8 text is accepted. The loop variable must be unsigned: as a
// signed char those bytes would be negative and fail the first test.
bool clean_text(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool header_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "Name: value" with a token name and a value without control bytes (it goes into a request
// head, where a line feed would start a header of someone else's choosing).
bool header_ok(const std::string& h) {
  // The first colon ends the name, so "X-Key: a:b" is accepted with the value "a:b", while "X Key:
  // 1" fails on the space.
  size_t colon = h.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!header_name_char(h[i])) return false;
  return clean_text(h);
}

bool url_ok(const std::string& url) {
  bool http = starts_with(url, "http://"), https = starts_with(url, "https://");
  if (!http && !https) return false;
  // The length of the scheme prefix, which is where the host must begin; an address with a third
  // slash there has no host.
  size_t host = http ? 7 : 8;
  if (url.size() <= host || url[host] == '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

// The address comes first and each "|" starts a header: "<address> | X-Key: 1 | A: b" gives two. A
// "|" therefore cannot be part of an address or a value, and a trailing one fails as an empty
// header.
bool parse_target(const std::string& value, AlertTarget& t) {
  size_t bar = value.find('|');
  t.url = trim(std::string_view(value).substr(0, bar));
  if (!url_ok(t.url)) return false;
  while (bar != std::string::npos) {
    size_t next = value.find('|', bar + 1);
    std::string h = trim(std::string_view(value).substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1));
    if (!header_ok(h)) return false;
    t.headers.push_back(h);
    bar = next;
  }
  return true;
}

bool parse_switch(const std::string& v, bool& out) {
  // The comma assigns first and then returns true; an unknown word leaves `out` as it was.
  if (v == "on" || v == "1" || v == "true" || v == "yes") return out = true, true;
  if (v == "off" || v == "0" || v == "false" || v == "no") return out = false, true;
  return false;
}

}  // namespace

// Any unknown level counts as info, the lowest, instead of being an error.
AlertLevel level_of(std::string_view lvl) {
  if (lvl == alert_level::kCrit) return AlertLevel::crit;
  if (lvl == alert_level::kWarn) return AlertLevel::warn;
  return AlertLevel::info;
}

const char* level_text(AlertLevel l) {
  switch (l) {
    case AlertLevel::crit: return alert_level::kCrit;
    case AlertLevel::warn: return alert_level::kWarn;
    default: return "info";
  }
}

// `own` tells two kinds of false apart: with own true the key is an alert key whose value was
// refused, with own false the key is not handled here. Webhooks, pushes and commands add up when
// repeated; for the other keys the last accepted value wins.
bool apply_alert_key(AlertOutConfig& out, const std::string& key, const std::string& value, bool& own) {
  own = true;
  if (key == "alert_webhook" || key == "alert_push") {
    // Parsed into a local first, so a value refused at its second header leaves nothing behind in
    // `out`.
    AlertTarget t;
    if (!parse_target(value, t)) return false;
    (key == "alert_webhook" ? out.webhooks : out.pushes).push_back(std::move(t));
    return true;
  }
  if (key == "alert_command") {
    // One program, run with the alert as its arguments; a shell line here would be run by nobody.
    if (value.empty() || !clean_text(value)) return false;
    out.commands.push_back(value);
    return true;
  }
  if (key == "alert_min_level") {
    if (value == "info") return out.min_level = AlertLevel::info, true;
    if (value == alert_level::kWarn) return out.min_level = AlertLevel::warn, true;
    if (value == "critical" || value == alert_level::kCrit) return out.min_level = AlertLevel::crit, true;
    return false;
  }
  if (key == "alert_resolved") return parse_switch(value, out.resolved);
  if (key == "alert_peers") return parse_switch(value, out.peers);
  if (key == "alert_ca_file") {
    // An empty value passes and clears the path, which http_post takes as the system's store.
    if (!clean_text(value)) return false;
    out.ca_file = value;
    return true;
  }
  own = false;
  return false;
}

// Splits like parse_target but checks nothing, so a value that was refused can still be shown
// redacted. Values of other keys come back unchanged.
std::string shown_config_value(const std::string& key, const std::string& value) {
  if (key != "alert_webhook" && key != "alert_push") return value;
  size_t bar = value.find('|');
  std::string out = redact_url(trim(std::string_view(value).substr(0, bar)));
  while (bar != std::string::npos) {
    size_t next = value.find('|', bar + 1);
    out += " | " + redact_header(trim(std::string_view(value).substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1)));
    bar = next;
  }
  return out;
}

std::string config_exposure_warning(const std::string& path, const AlertOutConfig& out) {
  if (out.webhooks.empty() && out.pushes.empty()) return "";
  struct stat st {};
  // Mode 0640 has the group read bit and gives the warning, 0600 does not. A file that cannot be
  // examined gives none.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return "kovrad: " + path +
         " poate fi citit și de alți utilizatori, iar adresele alertelor pot conține parole sau chei; "
         "restrânge-l cu: chmod 600 " + path + "\n";
}
