/*
 * Counts the relays under way per peer and in total; both change together under mu_, so total_
 * stays the sum of the entries.
 */
#include "agent/net/relay_gate.h"

bool RelayGate::enter(size_t peer) {
  std::lock_guard<std::mutex> g(mu_);
  int& n = per_peer_[peer];
  if (n >= kPerPeer || total_ >= kTotal) return false;
  ++n;
  ++total_;
  return true;
}

void RelayGate::leave(size_t peer) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = per_peer_.find(peer);
  // A refused enter can leave a zero entry, so zero is treated like a missing one.
  if (it == per_peer_.end() || it->second == 0) return;
  if (--it->second == 0) per_peer_.erase(it);
  --total_;
}
