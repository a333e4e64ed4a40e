// The glue between the agent and its outgoing alerts: an alert of the store or of a peer turned
// into what is sent, the journal lines of a channel that stops and starts delivering, and the
// JSON the page reads (channels shown redacted, test results).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "agent/alerts/alert_out.h"
#include "agent/alerts/alert_sender.h"
#include "agent/alerts/alert_store.h"
#include "agent/config/alert_settings.h"

// A stored alert as it goes out: resolved when it has a resolution time.
AlertOut alert_out_from(const Alert& a, const std::string& host, const std::string& agent);
// A peer's feed line as it goes out.
AlertOut peer_alert_out(const std::string& peer, int64_t id, const std::string& level, const std::string& text,
                        const std::string& host, double now);

// Appends to the events log (events.jsonl) the start of a delivery outage ("start", warn) or its
// end ("end"), keyed "alert_out:" + the channel's label; the text shows the channel redacted.
void log_channel_event(const std::string& events_path, const Channel& ch, bool failing, const std::string& reason,
                       double now);

// {"min_level","resolved","peers","queued","coalesced","channels":[{"label","kind","target",
//  "sent","failed","failing","last_error"}]}: what the page may show about the channels.
std::string outbound_json(const AlertOutConfig& cfg, const SenderFigures& f);
// {"ok": every channel delivered, "error", "results":[{"label","kind","target","ok","error","ms"}]}
std::string test_results_json(const std::vector<Channel>& channels, const std::vector<Delivery>& results,
                              const std::string& error);

// The agent's sender for the configured channels: real deliveries (libcurl, commands with the
// agent's environment), outages written to the events log in `state_dir`.
std::unique_ptr<AlertSender> make_alert_sender(const AlertOutConfig& cfg, const std::string& state_dir,
                                               SenderOptions opt = {});
