// Where alerts are sent besides the page and the desktop: webhooks, push topics and a command,
// from the alert_* keys of kovra.conf.
#pragma once
#include <string>
#include <string_view>
#include <vector>

enum class AlertLevel { info = 0, warn = 1, crit = 2 };

// One HTTP destination: the URL and the headers sent with it ("Name: value"), from a value
// written as "URL" or "URL | Name: value | Name: value".
struct AlertTarget {
  std::string url;
  std::vector<std::string> headers;
};

struct AlertOutConfig {
  std::vector<AlertTarget> webhooks;  // alert_webhook, repeatable
  std::vector<AlertTarget> pushes;    // alert_push, repeatable
  std::vector<std::string> commands;  // alert_command, repeatable: a program, no arguments
  AlertLevel min_level = AlertLevel::warn;
  bool resolved = true;   // also send when an alert is resolved
  bool peers = false;     // also send the peers' alerts
  std::string ca_file;    // trust only these certificates (a private authority); empty: the system store
};

// The level of an alert as the store writes it ("info", "warn", "crit"); anything else is info.
AlertLevel level_of(std::string_view lvl);
// The text of a level at the JSON edge: "info", "warn", "crit".
const char* level_text(AlertLevel l);

// Applies one alert_* key. `own` is false when the key is not one of them; the result is false
// when its value is refused.
bool apply_alert_key(AlertOutConfig& out, const std::string& key, const std::string& value, bool& own);
// The value as it may be shown in a message: URLs and headers of the alert keys redacted.
std::string shown_config_value(const std::string& key, const std::string& value);
// A warning line ("kovrad: ...\n") when the file at `path` gave webhook or push addresses (which
// may carry passwords or tokens) and users other than its owner may read it; empty otherwise.
std::string config_exposure_warning(const std::string& path, const AlertOutConfig& out);
