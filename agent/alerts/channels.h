// The places an alert is sent to, built from the settings, and one delivery to one of them.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "agent/alerts/alert_out.h"
#include "agent/config/alert_settings.h"

enum class ChannelKind { webhook, push, command };

struct Channel {
  ChannelKind kind = ChannelKind::webhook;
  std::string target;                // URL or program: may hold secrets, never shown
  std::vector<std::string> headers;  // "Name: value", never shown
  std::string label;                 // "webhook 1", "push 2", "command 1": metrics and messages
  std::string shown;                 // the target with its secrets replaced by "***"
};

const char* channel_kind_text(ChannelKind k);  // "webhook", "push", "command"

// Webhooks, then push topics, then commands, each numbered from 1 in kovra.conf order.
std::vector<Channel> build_channels(const AlertOutConfig& cfg);

struct DeliveryOptions {
  int http_timeout_ms = 8000;
  int command_timeout_ms = 10000;
  std::string ca_file;
  const std::atomic<bool>* stop = nullptr;
  std::vector<std::string> environment;  // the command's base environment
};

struct Delivery {
  bool ok = false;
  std::string error;  // short, for a person; secrets removed
  int ms = 0;         // how long it took
};

// One attempt. A command's output goes to standard error as "kovrad: <label>: " lines.
Delivery deliver(const Channel& ch, const AlertOut& a, const DeliveryOptions& opt);

// Control bytes and escape sequences removed, so a program's output cannot rewrite the terminal
// or the log it lands in; each line prefixed.
std::string log_lines(const std::string& prefix, const std::string& output);
