/*
 * Turns one HTTP request into one answer. serve_connection gives serve_request a callback into
 * route_request, which tries the paths from top to bottom and relays to a peer, reads the shared
 * AgentState, or calls the guard, the alert store or the tester link. Handlers that need `latest`,
 * `held`, `history` or `peer_up` copy them under the state lock and release it before the answer
 * is built, so formatting does not hold up publish_sample. Several failures travel as JSON with
 * status 200 and an error text, so a client has to read the body too.
 */
#include "agent/web/api_routes.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "agent/web/agent_state.h"
#include "agent/config/config.h"
#include "agent/sample/events.h"
#include "agent/alerts/guard.h"
#include "agent/net/http_client.h"
#include "agent/sample/prometheus.h"
#include "agent/net/relay_gate.h"
#include "agent/net/tester_link.h"
#include "agent/alerts/outbound.h"
#include "agent/web/cpu_cores.h"
#include "agent/web/gpu_cores.h"
#include "agent/web/page.h"
#include "common/alert_levels.h"
#include "common/http_text.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/version.h"

using namespace agent_http;

namespace {

constexpr int kPeerTimeoutMs = 1500;
// A peer's test of its alert channels waits for each channel's answer (8 s at most for a receiver
// that does not answer); the relay gives it that long instead of cutting it off.
constexpr int kPeerAlertTestTimeoutMs = 12000;
constexpr size_t kPeerReasonBytes = 1024;  // a refusal's text is short; more is not passed on
const char* const kJson = "application/json";

// An empty `err` means success and gives "ok" true with an empty "error"; other text gives "ok"
// false and carries that text.
std::string result_json(const std::string& err) {
  JsonWriter w;
  w.begin_object().kv("ok", err.empty()).kv("error", err).end();
  return w.text();
}

HttpResp answer(int status, const std::string& type, std::string body) { return {status, type, std::move(body)}; }

// Rounds to one decimal: 61.27 becomes 612.7, then 613, then 61.3.
double round1(double v) { return std::isnan(v) ? v : std::round(v * 10) / 10; }

// A flag such as "start=1": the exact key with exactly that value.
bool flag_on(const std::string& query, const char* key) { return query_param(query, key, false) == "1"; }

// Without start=1 this only asks a tester that is already running and reports "off" if it gets no
// answer; with it, ensure_tester may start one, and its error text becomes the JSON answer.
std::string gputest_info(const std::string& query, AgentState& st) {
  std::string info;
  if (!flag_on(query, "start")) return tester_get(st.tester, "/api/info", info) ? info : "{\"error\":\"off\"}";
  std::string err = ensure_tester(st.tester, info);
  if (err.empty()) return info;
  JsonWriter w;
  w.begin_object().kv("error", err).end();
  return w.text();
}

}  // namespace

std::string alert_test_answer(AgentState& st) {
  // Tested before the busy flag is taken, so this early return cannot leave the flag set.
  if (!st.sender || st.sender->channels().empty())
    return test_results_json({}, {}, "Niciun canal de alertă configurat (alert_webhook, alert_push sau alert_command în kovra.conf).");
  // exchange sets the flag and returns its old value in one step, so of two requests arriving
  // together only one goes on to send.
  if (st.alert_test_busy.exchange(true)) return test_results_json({}, {}, "O probă e deja în curs.");
  AlertOut a = test_alert(st.host_name, st.agent_name, system_wall_seconds());
  std::vector<Delivery> results = st.sender->send_now(a);
  st.alert_test_busy = false;
  return test_results_json(st.sender->channels(), results, "");
}

std::string prometheus_text(const Config& cfg, AgentState& st) {
  AgentFigures a;
  a.version = kVersion;
  for (const Alert& al : st.alerts.list()) {
    if (al.acked) continue;
    // A level that is neither critical nor warning is counted as info, so the three counts add up
    // to the unacknowledged alerts.
    if (al.lvl == alert_level::kCrit) ++a.unacked_crit;
    else if (al.lvl == alert_level::kWarn) ++a.unacked_warn;
    else ++a.unacked_info;
  }
  if (Guard* g = st.guard.load()) {
    Guard::State gs = g->state();
    a.has_guard = true;
    a.guard_enabled = gs.enabled;
    a.guard_tripped = gs.tripped;
  }
  if (st.sender && !st.sender->channels().empty()) {
    SenderFigures f = st.sender->figures();
    a.has_alert_sender = true;
    a.alert_queue = static_cast<int64_t>(f.queued);
    a.alert_coalesced = f.coalesced;
    for (const ChannelFigures& c : f.channels) a.alert_channels.push_back({c.label, c.kind, c.sent, c.failed, c.failing});
  }
  // Copying the pointer keeps the sample alive after the lock is released, even if publish_sample
  // replaces `held` while the text is being built.
  std::shared_ptr<const HeldSample> held;
  {
    std::lock_guard<std::mutex> g(st.lock);
    held = st.held;
    // `peer_up` may be shorter than the configured list; a peer without an entry is reported as
    // -1, not polled yet.
    for (size_t i = 0; i < cfg.peers.size(); ++i)
      a.peers.emplace_back(cfg.peers[i].name, i < st.peer_up.size() ? st.peer_up[i] : int8_t{-1});
  }
  return prometheus_metrics(held.get(), a);
}

std::string history_json(AgentState& st, const std::string& query) {
  long long n = 0;
  if (std::optional<std::string> last = query_param(query, "last", false)) n = std::strtoll(last->c_str(), nullptr, 10);
  std::vector<HistoryPoint> pts;
  {
    std::lock_guard<std::mutex> g(st.lock);
    size_t count = st.history.size();
    // With 3600 points held, last=60 starts at index 3540. A value that is missing, not a number,
    // below 1 or larger than the ring starts at 0 and returns everything.
    size_t first = (n >= 1 && static_cast<size_t>(n) <= count) ? count - static_cast<size_t>(n) : 0;
    pts.assign(st.history.begin() + static_cast<std::ptrdiff_t>(first), st.history.end());
  }
  struct Field {
    const char* key;
    double HistoryPoint::*member;
  };
  // Each row pairs a JSON key with the member it reads. The output is one array per key, not one
  // object per point, so the same index in every array belongs to the same sample.
  static const Field fields[] = {{"t", &HistoryPoint::t},         {"cpu", &HistoryPoint::cpu},
                                 {"cpu_temp", &HistoryPoint::cpu_temp}, {"gpu", &HistoryPoint::gpu},
                                 {"gpu_temp", &HistoryPoint::gpu_temp}, {"ram", &HistoryPoint::ram},
                                 {"cpu_w", &HistoryPoint::cpu_w},   {"gpu_w", &HistoryPoint::gpu_w},
                                 {"wall_w", &HistoryPoint::wall_w}, {"net_rx", &HistoryPoint::net_rx},
                                 {"net_tx", &HistoryPoint::net_tx}};
  JsonWriter w;
  w.begin_object();
  for (const auto& f : fields) {
    w.key(f.key).begin_array();
    for (const auto& p : pts) w.value(round1(p.*f.member));
    w.end();
  }
  w.end();
  return w.text();
}

std::string alerts_json(const Config& cfg, AgentState& st) {
  Guard* g = st.guard.load();
  JsonWriter w;
  w.begin_object().key("alerts").raw(st.alerts.json()).kv("unacked", st.alerts.unacked());
  // "guard" is present even without one, as JSON null, whereas "alert_out" is left out when there
  // is no sender.
  w.key("guard").raw(g ? g->status_json() : std::string("null"));
  if (st.sender) w.key("alert_out").raw(outbound_json(cfg.alert_out, st.sender->figures()));
  w.kv("keep_days", cfg.guard.alert_keep_days).end();
  return w.out;
}

std::string peers_json(const Config& cfg) {
  JsonWriter w;
  w.begin_array();
  // This machine comes first with an empty url, so a peer's index in the array equals its number
  // in /peer/N/: cfg.peers[0] sits at index 1 and is reached as /peer/1/.
  w.begin_object()
      .kv("name", cfg.name.empty() ? std::string("Acest PC") : cfg.name)
      .kv("url", "")
      .kv("self", true)
      .kv("version", kVersion)
      .end();
  for (const auto& p : cfg.peers) w.begin_object().kv("name", p.name).kv("url", p.url).kv("self", false).end();
  w.end();
  return w.text();
}

bool relay_target_ok(std::string_view target) {
  // Checked as sent and with its escapes undone, since the peer may undo them.
  auto clean = [](std::string_view t) {
    // The second pass is what catches "%2e%2e", which holds no dots until it is decoded.
    if (t.find("..") != std::string_view::npos) return false;
    for (char c : t) {
      // Without the cast, a byte such as 0xC3 would be negative where char is signed and be
      // refused as a control character.
      unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
  };
  return clean(target) && clean(url_decode(target, false));
}

// Expects a path that starts with "/peer/", as route_request has checked; 6 is the length of that
// prefix. For "/peer/2/api/history?last=60" the slash is at 7, the number is 2, the peer is
// cfg.peers[1], and "/api/history?last=60" is appended to its url.
HttpResp relay_to_peer(const HttpReq& req, const Config& cfg, int cancel_fd, RelayGate* gate) {
  // The path is a prefix of the target, so positions found in it hold in the target too.
  size_t slash = req.path.find('/', 6);
  std::string num = req.path.substr(6, slash == std::string::npos ? std::string::npos : slash - 6);
  char* end = nullptr;
  long n = num.empty() ? 0 : std::strtol(num.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "2x" leaves `end` on the "x" and is
  // refused.
  bool number_ok = !num.empty() && end && *end == 0;
  // The order matters: compare and substr throw when `slash` is npos, and `n` must be known to be
  // at least 1 before it is cast to an unsigned type.
  if (slash == std::string::npos || !number_ok || n < 1 || static_cast<size_t>(n) > cfg.peers.size() ||
      req.path.compare(slash, 5, "/api/") != 0 || !relay_target_ok(std::string_view(req.target).substr(slash))) {
    return answer(404, "text/plain", "not found");
  }
  size_t peer = static_cast<size_t>(n) - 1;
  // A local, so the ticket lasts until this function returns and covers the whole call to the
  // peer.
  RelayTicket ticket(gate, peer);
  if (!ticket.ok()) return answer(503, "text/plain", "too many requests to this peer");
  HttpAnswer a =
      http_call(req.method, cfg.peers[peer].url + req.target.substr(slash),
                req.path.compare(slash, std::string::npos, "/api/alerts/test") == 0 ? kPeerAlertTestTimeoutMs : kPeerTimeoutMs,
                "", "", cancel_fd);
  // Only a complete 200 is passed on as JSON. The size test comes before the refusal branch, so an
  // oversized refusal becomes a 502 as well.
  if (a.status == 200 && !a.too_large) return answer(200, kJson, std::move(a.body));
  if (a.too_large) return answer(502, "text/plain", "peer answer too large");
  // The peer answered but refused: its own reason tells the user more than "offline" would.
  if (a.status >= 400 && a.status <= 599) {
    if (a.body.size() > kPeerReasonBytes) a.body.resize(kPeerReasonBytes);
    return answer(a.status, "text/plain; charset=utf-8", std::move(a.body));
  }
  // Reached when there was no usable status, and also for codes such as 204 or 302, which are not
  // passed on.
  return answer(502, "text/plain", "peer offline");
}

bool changes_state(const HttpReq& req) {
  // Starting kovra-gpu is a change even when asked with a GET, here or relayed to a peer.
  const std::string& p = req.path;
  const std::string tail = "/api/gputest/info";
  // The length test comes first because the subtraction would wrap around on a path shorter than
  // the tail. "/peer/1/api/gputest/info" matches, and with start=1 in the query it counts as a
  // change.
  bool gputest_info = p == tail || (p.compare(0, 6, "/peer/") == 0 && p.size() > tail.size() &&
                                    p.compare(p.size() - tail.size(), tail.size(), tail) == 0);
  return gputest_info && flag_on(req.query, "start");
}

// Peer paths are taken first, so they never reach the local routes. A route marked `post` does not
// match other methods, which fall through to the 404 at the end.
HttpResp route_request(const HttpReq& req, const Config& cfg, AgentState& st) {
  const std::string& p = req.path;
  const std::string& q = req.query;
  bool post = req.method == "POST";
  // Loaded once, so the null tests below and the calls after them use the same pointer.
  Guard* guard = st.guard.load();

  if (p.compare(0, 6, "/peer/") == 0) return relay_to_peer(req, cfg, st.stop_fd, &st.relays);
  if (p == "/manifest.json") return answer(200, "application/manifest+json", kManifestJson);
  if (p == "/icon.svg") return answer(200, "image/svg+xml", kIconSvg);
  if (p == "/" || p == "/index.html") return answer(200, "text/html; charset=utf-8", page_html(cfg.web_dir));
  if (p == "/api/metrics") {
    // A full request renews the time that keeps the sampler in full mode; a client polling with
    // lite=1 does not.
    if (!flag_on(q, "lite")) st.last_client = steady_seconds();
    std::string doc;
    {
      std::lock_guard<std::mutex> g(st.lock);
      doc = st.latest;
    }
    return answer(200, kJson, doc);
  }
  if (p == "/metrics") {
    if (req.method != "GET") return answer(404, "text/plain", "not found");
    return answer(200, "text/plain; version=0.0.4; charset=utf-8", prometheus_text(cfg, st));
  }
  if (p == "/api/history") return answer(200, kJson, history_json(st, q));
  if (p == "/api/events") return answer(200, kJson, read_events_json(cfg.state_dir));
  if (p == "/api/gpucores") return answer(200, kJson, gpu_cores_json(st.tester_dir));
  if (p == "/api/gpucores/reset" && post) {
    write_reset_mark(st.tester_dir, q);
    return answer(200, kJson, "{\"ok\":true}");
  }
  if (p == "/api/gputest/state") {
    std::string out;
    if (!tester_get(st.tester, "/api/state?since=999999999", out)) out = "{\"status\":\"off\"}";
    return answer(200, kJson, out);
  }
  if (p == "/api/cpucores") return answer(200, kJson, cpu_cores_json(hw::Env(), st.tester_dir));
  if (p == "/api/cpu/block" && post) return answer(200, kJson, result_json(cpu_block(hw::Env(), q)));
  if (p == "/api/gputest/info") return answer(200, kJson, gputest_info(q, st));
  if (p == "/api/gputest/start" && post) return answer(200, kJson, result_json(start_gpu_test(st.tester, q)));
  if (p == "/api/gputest/stop" && post) {
    std::string out;
    tester_post(st.tester, "/api/stop", "", out);
    return answer(200, kJson, "{\"ok\":true}");
  }
  if (p == "/api/alerts") return answer(200, kJson, alerts_json(cfg, st));
  if (p == "/api/alerts.txt") return answer(200, "text/plain; charset=utf-8", st.alerts.unacked_txt());
  if (p == "/api/alerts/ack" && post) {
    // "all", or one alert's number; an id already acknowledged or gone is fine, a malformed one is not.
    const std::string id = query_param(q, "id", false).value_or("all");
    int64_t n = 0;
    // A missing id has become "all" by now and skips the number test; "0", "-3" and "abc" get a
    // 400.
    if (id != "all" && (!whole_integer(id, n) || n <= 0)) {
      JsonWriter w;
      w.begin_object().kv("ok", false).kv("error", "id: '" + id + "' is not an alert number").end();
      return answer(400, kJson, w.text());
    }
    st.alerts.ack(id);
    return answer(200, kJson, "{\"ok\":true}");
  }
  if (p == "/api/alerts/test" && post) return answer(200, kJson, alert_test_answer(st));
  if (p == "/api/limits" && post) {
    if (!guard) return answer(404, "text/plain", "no guard");
    // The whole query must be exactly "reset"; anything else goes to set_limits, whose error text
    // comes back with status 200.
    if (q == "reset") {
      guard->reset_limits();
      return answer(200, kJson, result_json(""));
    }
    return answer(200, kJson, result_json(guard->set_limits(q)));
  }
  if (p == "/api/resume" && post) {
    // With no guard there is nothing to resume and the answer is still ok, unlike /api/limits,
    // which returns 404.
    if (guard) guard->resume_all("Reluat manual din aplicație.");
    return answer(200, kJson, "{\"ok\":true}");
  }
  if (p == "/api/peers") return answer(200, kJson, peers_json(cfg));
  if (p == "/favicon.ico") return answer(204, "text/plain", "");
  return answer(404, "text/plain", "not found");
}

// The options and the callback hold pointers and references into `st` and `cfg`, so both must
// outlive the call. The stop descriptor is passed along so that waits on this socket end when a
// stop is asked, and `changes_state` lets a GET that starts kovra-gpu be recognised as a change.
void serve_connection(int fd, const Config& cfg, AgentState& st) {
  ServeOptions opt;
  opt.allow_host = cfg.allow_host;
  opt.senders = st.senders.get();
  opt.cancel_fd = st.stop_fd;
  opt.readers = &st.readers;
  opt.changes_state = changes_state;
  opt.admins = &st.admins;
  serve_request(fd, opt, [&](const HttpReq& req) { return route_request(req, cfg, st); });
}
