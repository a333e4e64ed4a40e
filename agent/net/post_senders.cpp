#include "agent/net/post_senders.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>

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
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0) continue;
    for (addrinfo* p = res; p; p = p->ai_next)
      found.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(res);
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
    if (resolving_ || hosts_.empty()) return false;
    if (only_if_never && resolved_) return true;
    if (resolved_ && std::chrono::steady_clock::now() - resolved_at_ < std::chrono::seconds(1)) return false;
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
