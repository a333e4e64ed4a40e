// One alert as it leaves the machine, and what each channel makes of it: the webhook's JSON
// document, the push request's text and headers, the command's arguments and environment.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/config/alert_settings.h"

struct AlertOut {
  int64_t id = 0;
  std::string level;  // "info", "warn", "crit"
  std::string kind;
  std::string text;
  std::string host;    // the machine that sends it
  std::string agent;   // the agent the alert belongs to (a peer's name for a forwarded alert)
  double time = 0;     // epoch seconds: raised, or resolved
  bool resolved = false;
  std::string resolved_text;
  std::string source;  // empty for this agent's own alerts, else the peer's name
};

// Whether the settings let this alert out (level, resolved alerts, peers' alerts).
bool alert_goes_out(const AlertOutConfig& cfg, const AlertOut& a);

// {"id","level","kind","text","host","agent","time","state":"raised"|"resolved","resolved_text"}
std::string webhook_json(const AlertOut& a);

struct PushMessage {
  std::string body;                  // the alert text (UTF-8)
  std::vector<std::string> headers;  // Title, Priority, Tags
};
// Priority 5 for crit, 4 for warn, 3 for info and for a resolved alert. A title that is not
// plain ASCII is sent encoded (RFC 2047), as headers carry bytes, not text.
PushMessage push_message(const AlertOut& a);

// The command's arguments after the program: id, level, kind, text, host, agent, time, state.
std::vector<std::string> command_args(const AlertOut& a);
// `base` (the agent's environment, "NAME=value") without any KOVRA_ALERT_ entry, then
// KOVRA_ALERT_ID, _LEVEL, _KIND, _TEXT, _HOST, _AGENT, _TIME, _STATE, _RESOLVED_TEXT.
std::vector<std::string> command_env(const AlertOut& a, const std::vector<std::string>& base);

// The alert that the test button sends.
AlertOut test_alert(const std::string& host, const std::string& agent, double now);
