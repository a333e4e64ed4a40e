// How many relays to peers may be under way at once: a few per peer, and a few in all, so a
// slow or flooding peer can neither take every connection thread nor the agent's memory
// (each relay may hold an answer of up to 8 MiB).
#pragma once
#include <cstddef>
#include <map>
#include <mutex>

class RelayGate {
 public:
  static constexpr int kPerPeer = 4;
  static constexpr int kTotal = 8;

  // Lock: mu_ guards per_peer_ and total_.
  // True when a relay to `peer` may start now; it must then be ended with leave(peer).
  bool enter(size_t peer);
  void leave(size_t peer);

 private:
  std::mutex mu_;
  std::map<size_t, int> per_peer_;
  int total_ = 0;
};

// Holds one place at the gate for as long as it lives.
class RelayTicket {
 public:
  RelayTicket(RelayGate* gate, size_t peer) : gate_(gate), peer_(peer), ok_(!gate || gate->enter(peer)) {}
  ~RelayTicket() {
    if (gate_ && ok_) gate_->leave(peer_);
  }
  RelayTicket(const RelayTicket&) = delete;
  RelayTicket& operator=(const RelayTicket&) = delete;
  bool ok() const { return ok_; }

 private:
  RelayGate* gate_;
  size_t peer_;
  bool ok_;
};
