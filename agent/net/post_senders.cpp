/*
 * Decides by IPv4 address who may send a POST: loopback passes, and otherwise the address must be
 * one that a peer's host name resolved to. The PeerAddresses constructor only cuts the host names
 * out of the urls. allows and addresses call refresh, which claims the look-up under mu_, resolves
 * without the lock and then takes it again to store the result.
 */
#include "agent/net/post_senders.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>

#include "common/name_lookup.h"

namespace {

// A name that does not resolve within this is left out until the next look-up.
constexpr int kLookupMs = 2000;

}  // namespace

bool post_sender_allowed(uint32_t addr, const std::vector<uint32_t>& peer_addrs) {
  if ((addr >> 24) == 127) return true;
  return std::find(peer_addrs.begin(), peer_addrs.end(), addr) != peer_addrs.end();
}

std::string url_host(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<uint32_t> resolve_hosts(const std::vector<std::string>& hosts) {
  std::vector<uint32_t> found;
  for (const auto& h : hosts) {
    std::vector<uint32_t> a = lookup_ipv4(h, kLookupMs);
    found.insert(found.end(), a.begin(), a.end());
  }
  return found;
}

PeerAddresses::PeerAddresses(const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    std::string h = url_host(u);
    if (!h.empty()) hosts_.push_back(h);
  }
}

bool PeerAddresses::refresh(bool only_if_never) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // With no peer hosts there is nothing to look up, so only loopback senders pass.
    if (resolving_ || hosts_.empty()) return false;
    if (only_if_never && resolved_) return true;
    if (resolved_ && std::chrono::steady_clock::now() - resolved_at_ < std::chrono::seconds(1)) return false;
    // Set before the lock is released, so a second thread returns above instead of starting the
    // same look-up.
    resolving_ = true;
  }
  std::vector<uint32_t> found = resolve_hosts(hosts_);
  std::lock_guard<std::mutex> g(mu_);
  addrs_ = std::move(found);
  resolved_at_ = std::chrono::steady_clock::now();
  resolved_ = true;
  resolving_ = false;
  return true;
}

bool PeerAddresses::allows(uint32_t addr) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (post_sender_allowed(addr, addrs_)) return true;
  }
  if (!refresh(false)) return false;
  std::lock_guard<std::mutex> g(mu_);
  return post_sender_allowed(addr, addrs_);
}

std::vector<uint32_t> PeerAddresses::addresses() {
  refresh(true);
  std::lock_guard<std::mutex> g(mu_);
  return addrs_;
}
