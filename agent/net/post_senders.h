// Who may send a state-changing request: this machine, or a machine that a configured peer's
// host name resolves to. Once `bind` opens the agent to the network, the X-Kovra header alone
// would let any machine on it change limits or start hardware tests.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The decision itself. Addresses are IPv4 in host byte order; 127.0.0.0/8 always passes.
bool post_sender_allowed(uint32_t addr, const std::vector<uint32_t>& peer_addrs);

// Host part of a peer url ("http://pc:7878/x" gives "pc"), whatever its scheme.
std::string url_host(const std::string& url);

// The IPv4 addresses that `hosts` resolve to (a name that does not resolve adds none).
std::vector<uint32_t> resolve_hosts(const std::vector<std::string>& hosts);

// Name look-ups can take seconds (a slow DNS server), so they never run under the lock: the
// names are resolved when first needed, by the thread that needs them, with the lock released.
// Lock: mu_ guards addrs_, resolved_at_, resolved_ and resolving_; hosts_ never changes.
class PeerAddresses {
 public:
  // `urls` are the configured peers' base addresses; nothing is resolved yet.
  explicit PeerAddresses(const std::vector<std::string>& urls);
  // True when `addr` may POST. A miss resolves the names again (at most once a second, so a
  // stranger's requests cannot turn into a stream of name look-ups; one look-up at a time,
  // others meanwhile decide on the addresses already known) and checks once more.
  bool allows(uint32_t addr);
  // The known addresses, resolving the names first when that was never done.
  std::vector<uint32_t> addresses();

 private:
  // Resolves (outside the lock) when due or never done. False when another thread is at it.
  bool refresh(bool only_if_never);
  std::mutex mu_;
  std::vector<std::string> hosts_;
  std::vector<uint32_t> addrs_;
  std::chrono::steady_clock::time_point resolved_at_;
  bool resolved_ = false;
  bool resolving_ = false;
};
