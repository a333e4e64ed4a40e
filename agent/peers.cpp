/*
 * Fetches a peer's alert feed and notifies about what is new in it. poll_peer resets the failure
 * count on a 200 answer and passes the body to handle_peer_feed; otherwise it counts a failure and
 * may raise the offline alert. The caller keeps one PeerState per peer between polls, since the
 * known ids, the failure count and the open alert's id live there.
 */
#include "agent/peers.h"

#include <cstdlib>

#include "agent/http_client.h"

namespace {
constexpr int kPollTimeoutMs = 2500;
constexpr int kOfflineAfter = 6;  // failed polls in a row, about a minute with the 10 s pause
}  // namespace

void handle_peer_feed(const std::string& name, const std::string& body, PeerState& st, const PeerHooks& hooks) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    std::string line = body.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? body.size() : nl + 1;
    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    // strtoll stops at the tab, so the whole line can be passed: "17", tab, "warn", tab, "fan"
    // gives 17.
    int64_t id = std::strtoll(line.c_str(), nullptr, 10);
    // The id is marked before the notification setting is read, so an alert that arrives while
    // notifications are off is not shown later.
    if (!st.seen.insert(id).second) continue;
    std::string level = line.substr(t1 + 1, t2 - t1 - 1);
    std::string text = line.substr(t2 + 1);
    if (level != "info" && hooks.notify_on())
      hooks.notify("⚠ " + name, text + "\nDetalii: Kovra Monitor → Alerte", level == "crit");
  }
}

void poll_peer(const std::string& name, const std::string& url, PeerState& st, const PeerHooks& hooks,
               int cancel_fd) {
  std::string body;
  if (http_request("GET", url + "/api/alerts.txt", body, kPollTimeoutMs, "", "", cancel_fd)) {
    if (st.offline_alert != 0) {
      hooks.resolve(st.offline_alert, name + " a revenit online.");
      // Shown whatever the notification setting: the user saw the peer go away.
      hooks.notify("✓ " + name + " e din nou online", "", false);
      st.offline_alert = 0;
    }
    st.failures = 0;
    handle_peer_feed(name, body, st, hooks);
    return;
  }
  int before = st.failures++;
  // True on the sixth failure in a row, when `before` is 5; a seventh does not match.
  if (before == kOfflineAfter - 1 && st.offline_alert == 0) {
    std::string text = name + " nu mai răspunde de un minut (oprit, adormit sau deconectat).";
    st.offline_alert = hooks.raise_warn("peer:" + name, text);
    if (hooks.notify_on()) hooks.notify("⚠ " + name + " offline", text, false);
  }
}
