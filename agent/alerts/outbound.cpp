/*
 * Connects the agent's alerts, settings and journal to the outgoing sender. Alerts from the store
 * or a peer become AlertOut values, and make_alert_sender supplies the sender with its channels
 * and two callbacks: one that delivers, one that journals a channel's outages through
 * log_channel_event. The two JSON builders describe channels by their `shown` text, not by their
 * raw target.
 */
#include "agent/alerts/outbound.h"

#include <chrono>

#include "agent/alerts/run_command.h"
#include "agent/sample/events.h"
#include "common/alert_levels.h"
#include "common/json_writer.h"
#include "common/text.h"

AlertOut alert_out_from(const Alert& a, const std::string& host, const std::string& agent) {
  AlertOut o;
  o.id = a.id;
  o.level = a.lvl;
  o.kind = a.kind;
  o.text = a.text;
  o.host = host;
  o.agent = agent;
  o.resolved = a.resolved_t != 0;
  // A resolved alert goes out with the time it was resolved, an open one with the time it was
  // raised.
  o.time = o.resolved ? a.resolved_t : a.t;
  o.resolved_text = a.resolved_text;
  return o;
}

// The peer's name fills both agent and source; alert_out_from leaves source unset, so that field
// sets a relayed alert apart from a local one. The time is the caller's `now`, since the feed
// line's own time is not passed in.
AlertOut peer_alert_out(const std::string& peer, int64_t id, const std::string& level, const std::string& text,
                        const std::string& host, double now) {
  AlertOut o;
  o.id = id;
  o.level = level;
  o.kind = "peer_alert";
  o.text = text;
  o.host = host;
  o.agent = peer;
  o.time = now;
  o.source = peer;
  return o;
}

// The start and end lines share one key and one level, so a reader can pair them by key. Two
// channels with the same label would share a key too.
void log_channel_event(const std::string& events_path, const Channel& ch, bool failing, const std::string& reason,
                       double now) {
  if (events_path.empty()) return;
  std::string text = failing ? "Alertele nu ajung la " + ch.label + " (" + ch.shown + "): " + reason
                             : "Alertele ajung din nou la " + ch.label + " (" + ch.shown + ").";
  JsonWriter w;
  w.begin_object()
      .kv("t", now)
      .kv("lvl", alert_level::kWarn)
      .kv("key", "alert_out:" + ch.label)
      .kv("ev", failing ? "start" : "end")
      .kv("text", text)
      .end();
  append_event_line(events_path, w.text());  // the log is advisory: a line that cannot be written is lost
}

std::string outbound_json(const AlertOutConfig& cfg, const SenderFigures& f) {
  JsonWriter w;
  w.begin_object()
      .kv("min_level", level_text(cfg.min_level))
      .kv("resolved", cfg.resolved)
      .kv("peers", cfg.peers)
      .kv("queued", static_cast<uint64_t>(f.queued))
      .kv("coalesced", f.coalesced);
  w.key("channels").begin_array();
  for (const ChannelFigures& c : f.channels)
    w.begin_object()
        .kv("label", c.label)
        .kv("kind", c.kind)
        .kv("target", c.shown)
        .kv("sent", c.sent)
        .kv("failed", c.failed)
        .kv("failing", c.failing)
        .kv("last_error", c.last_error)
        .end();
  w.end().end();
  return w.out;
}

std::string test_results_json(const std::vector<Channel>& channels, const std::vector<Delivery>& results,
                              const std::string& error) {
  // A general error or an empty channel list makes the test fail even when no delivery did. With
  // two results, one ok and one not, "ok" is false.
  bool all = error.empty() && !channels.empty();
  for (const Delivery& d : results) all = all && d.ok;
  JsonWriter w;
  w.begin_object().kv("ok", all).kv("error", error);
  w.key("results").begin_array();
  // Results belong to channels by position, so both vectors must be in the same order; the loop
  // ends at the shorter one.
  for (size_t i = 0; i < channels.size() && i < results.size(); ++i)
    w.begin_object()
        .kv("label", channels[i].label)
        .kv("kind", channel_kind_text(channels[i].kind))
        .kv("target", channels[i].shown)
        .kv("ok", results[i].ok)
        .kv("error", results[i].error)
        .kv("ms", results[i].ms)
        .end();
  w.end().end();
  return w.out;
}

std::unique_ptr<AlertSender> make_alert_sender(const AlertOutConfig& cfg, const std::string& state_dir,
                                               SenderOptions opt) {
  DeliveryOptions base;
  base.ca_file = cfg.ca_file;
  // Read once here, so commands run later see the environment as it was when the sender was made.
  base.environment = current_environment();
  // The callbacks outlive this function, so they hold copies of base and events instead of
  // references. Each delivery then works on its own copy of the options, because the stop flag
  // differs per call and base stays untouched.
  auto deliver_fn = [base](const Channel& c, const AlertOut& a, const std::atomic<bool>& stop) {
    DeliveryOptions o = base;
    o.stop = &stop;
    return deliver(c, a, o);
  };
  // Without a state directory the path stays empty, and log_channel_event then writes nothing.
  std::string events = state_dir.empty() ? std::string() : state_dir + "/events.jsonl";
  auto on_event = [events](const Channel& c, bool failing, const AlertOut&, const std::string& why) {
    using namespace std::chrono;
    log_channel_event(events, c, failing, why, duration<double>(system_clock::now().time_since_epoch()).count());
  };
  return std::make_unique<AlertSender>(build_channels(cfg), deliver_fn, opt, on_event);
}
