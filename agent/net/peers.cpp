/*
 * Polls a peer's alert feed and turns the result into hook calls and PeerState changes. poll_peer
 * makes the request: a 200 answer closes an open offline alert, zeroes the failure count and hands
 * the body to handle_peer_feed, while anything else counts as one more failure. handle_peer_feed
 * skips ids that the previous feed already held and replaces that set at the end. Nothing here
 * locks the state, so calls for one PeerState must not overlap.
 */
#include "agent/net/peers.h"

#include <cstdlib>
#include <string_view>

#include "agent/net/http_client.h"
#include "common/alert_levels.h"

namespace {
constexpr int kPollTimeoutMs = 2500;
constexpr int kOfflineAfter = 6;  // failed polls in a row, about a minute with the 10 s pause
const char* const kDetails = "\nDetalii: Kovra Monitor → Alerte";
}  // namespace

void handle_peer_feed(const std::string& name, const std::string& body, PeerState& st, const PeerHooks& hooks) {
  std::set<int64_t> in_feed;
  bool notify = hooks.notify_on();
  int shown = 0, more = 0;
  bool more_critical = false;
  size_t pos = 0;
  for (size_t lines = 0; pos < body.size() && lines < kMaxFeedLines; ++lines) {
    // Leaving here skips the assignment to st.seen, so the set from the previous feed stays in
    // place.
    if (hooks.keep_going && !hooks.keep_going()) return;
    size_t nl = body.find('\n', pos);
    std::string_view line(body.data() + pos, (nl == std::string::npos ? body.size() : nl) - pos);
    pos = nl == std::string::npos ? body.size() : nl + 1;
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    int64_t id = std::strtoll(std::string(line.substr(0, t1)).c_str(), nullptr, 10);
    // Recorded before the seen test, so an alert handled earlier is still remembered for the next
    // poll.
    in_feed.insert(id);
    if (st.seen.count(id)) continue;
    std::string_view level = line.substr(t1 + 1, t2 - t1 - 1);
    // Forwarding comes before the level and setting test, so info alerts are sent on even with
    // notifications off.
    if (hooks.forward) hooks.forward(name, id, std::string(level), std::string(line.substr(t2 + 1)));
    if (level == alert_level::kInfo || !notify) continue;
    if (shown < kNoticesPerPoll) {
      hooks.notify("⚠ " + name, std::string(line.substr(t2 + 1)) + kDetails, level == alert_level::kCrit);
      ++shown;
    } else {
      // With five new warn or crit alerts, three are shown singly and the summary says 2, critical
      // if either of those two is.
      ++more;
      more_critical = more_critical || level == alert_level::kCrit;
    }
  }
  // Only what the peer still lists can come back; older ids are forgotten, so the set stays
  // as small as one feed.
  st.seen = std::move(in_feed);
  if (more > 0) hooks.notify("⚠ " + name, "Încă " + std::to_string(more) + " alerte noi." + kDetails, more_critical);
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
  // `before` is the count without this failure, so 5 means the sixth in a row; the equality keeps
  // later failures from raising again.
  if (before == kOfflineAfter - 1 && st.offline_alert == 0) {
    std::string text = name + " nu mai răspunde de un minut (oprit, adormit sau deconectat).";
    st.offline_alert = hooks.raise_warn("peer:" + name, text);
    if (hooks.notify_on()) hooks.notify("⚠ " + name + " offline", text, false);
  }
}
