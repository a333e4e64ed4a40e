// kovrad's /metrics: the latest sample and the agent's own state in the Prometheus text format.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HeldSample;

// What /metrics reports beside the sample, gathered by the route from the agent's state.
struct AgentFigures {
  int64_t unacked_info = 0, unacked_warn = 0, unacked_crit = 0;
  bool has_guard = false, guard_enabled = false, guard_tripped = false;
  std::vector<std::pair<std::string, int8_t>> peers;  // name, 1 up / 0 down / -1 not polled yet
  std::string version;
  // Alerts sent out: one entry per configured channel (label such as "webhook 1", never its URL).
  struct AlertChannel {
    std::string channel, kind;
    uint64_t sent = 0, failed = 0;
    bool failing = false;
  };
  bool has_alert_sender = false;
  std::vector<AlertChannel> alert_channels;
  int64_t alert_queue = 0;
  uint64_t alert_coalesced = 0;
};

// The whole /metrics body; `h` is null before the first sample (the agent's own figures only).
std::string prometheus_metrics(const HeldSample* h, const AgentFigures& a);
