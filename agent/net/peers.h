// Watching other agents: one poll of a peer's alert feed, and what follows from it.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>

struct PeerState {
  std::set<int64_t> seen;     // ids the peer's last feed held (already handled); bounded by it
  int failures = 0;           // consecutive failed polls
  int64_t offline_alert = 0;  // our open "peer offline" alert, 0 when none
};

// What a poll may do to the rest of the agent; the agent binds these to its alerts store, its
// guard's notify setting and its notifier.
struct PeerHooks {
  std::function<int64_t(const std::string& kind, const std::string& text)> raise_warn;
  std::function<void(int64_t id, const std::string& text)> resolve;
  std::function<bool()> notify_on;
  std::function<void(const std::string& title, const std::string& text, bool critical)> notify;
  // Every alert of the peer seen for the first time (any level), to send it on. May be empty.
  std::function<void(const std::string& peer, int64_t id, const std::string& level, const std::string& text)> forward;
  // False once the agent stops; a long feed is then left at once. Empty: always true.
  std::function<bool()> keep_going;
};

// A real feed holds at most this many alerts (the peer's store bound); more lines are ignored.
inline constexpr size_t kMaxFeedLines = 500;
// New alerts of one peer shown one by one per poll; the rest become one summary notification.
inline constexpr int kNoticesPerPoll = 3;

// Polls `url` + "/api/alerts.txt" once (2.5 s for the whole request) and updates `st`:
// notifies new warn and crit alerts, raises the offline alert at the sixth failure in a row,
// resolves it when the peer answers again. `cancel_fd` ends a pending request when the agent
// stops.
void poll_peer(const std::string& name, const std::string& url, PeerState& st, const PeerHooks& hooks,
               int cancel_fd = -1);

// Handles one feed body (lines of id, tab, level, tab, text).
void handle_peer_feed(const std::string& name, const std::string& body, PeerState& st, const PeerHooks& hooks);
