// kovrad's settings: built-in defaults, then kovra.conf, then the command line.
// Built once in main and read-only afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/guard_config.h"
#include "agent/config/alert_settings.h"

struct Peer {
  std::string name;  // shown to the user
  std::string url;   // base address of the other agent, always beginning with "http"
};

struct Config {
  std::string name;
  std::string bind = "127.0.0.1";
  std::vector<std::string> allow_host;
  int32_t port = 7878;
  int32_t interval_ms = 1000;
  double base_watts = 25.0;
  double psu_eff = 0.9;
  double price_kwh = 1.3;
  std::string currency = "lei";
  std::string web_dir;
  std::string state_dir;  // resolved at start-up
  std::string smartctl;   // smartctl executable for drive health; empty = found in PATH or /usr/sbin
  GuardConfig guard;
  std::vector<Peer> peers;
  // Local users of this group may change things through the page when the agent runs as root.
  std::string admin_group;
  AlertOutConfig alert_out;  // the alert_* keys: webhooks, push topics, commands
};

// HOME + "/.config/kovra/kovra.conf" ("." when HOME is unset or empty).
std::string default_config_path(const char* home);
// HOME + "/.local/state/kovra" ("/tmp" when HOME is unset or empty).
std::string default_state_dir(const char* home);

// Applies kovra.conf text to `cfg`. Every line that is refused appends one "ignor" message line
// ("kovrad: <path>: ignor '<key> = <value>'\n") to `messages`.
void apply_config_text(Config& cfg, std::string_view text, const std::string& path, std::string& messages);
// Reads the file (a missing or unreadable file applies nothing).
void load_config_file(Config& cfg, const std::string& path, std::string& messages);

// First pass over the arguments (without the program name): the configuration file path
// (the last "--config X" wins) and whether "--version"/"--license" was given.
struct FirstPass {
  std::string config_path;
  bool version = false;
  bool help = false;  // "--help" or "-h"
};
FirstPass scan_first_pass(const std::vector<std::string>& args, const std::string& default_path);
// The usage text of `kovrad --help`.
std::string usage_text();

// Second pass: "--port", "--name", "--web-dir", "--bind" applied in order. Stops at "--once" and
// returns true then (options after it are not applied). A value that cannot be used (a port that
// is not 1 to 65535) stops the pass with the reason in `error` (the agent then exits with 2).
bool apply_options(Config& cfg, const std::vector<std::string>& args, std::string& error);

// Fills an empty state_dir with the default and creates it with its parents (mode 0700).
// Returns why it cannot be used (a directory in /tmp that belongs to someone else), else "".
std::string resolve_state_dir(Config& cfg, const char* home);

// The four lines "--version" prints.
std::string version_notice();
