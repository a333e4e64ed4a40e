// What the agent's threads share: the stop flag and its descriptor, the latest metrics
// document and the history ring (under the state lock), the alerts store and the guard.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/alerts/alert_store.h"
#include "agent/sample/collector.h"
#include "agent/net/post_senders.h"
#include "agent/net/relay_gate.h"
#include "agent/net/tester_link.h"
#include "agent/alerts/alert_sender.h"
#include "common/head_readers.h"
#include "common/local_admins.h"

class Guard;

inline constexpr size_t kHistoryPoints = 3600;
// /api/metrics keeps the sampler in full mode this long after a client asked.
inline constexpr int64_t kFullModeSeconds = 15;

struct AgentState {
  std::atomic<uint8_t> running{1};
  // Readable once a stop was asked (the signal handler writes to it); every wait on the
  // network polls it so that a stop never waits for a time-out.
  int stop_fd = -1;

  std::mutex lock;  // the state lock: `latest`, `held`, `history` and `peer_up` only
  std::condition_variable wake;
  std::string latest = "{}";
  std::shared_ptr<const HeldSample> held;  // the sample behind `latest`; null before the first
  std::deque<HistoryPoint> history;
  std::vector<int8_t> peer_up;  // per configured peer: 1 answered its last poll, 0 did not, -1 not polled yet

  std::atomic<int64_t> last_client{0};  // steady seconds of the last full /api/metrics, 0 = never
  std::atomic<int32_t> live{0};         // connection threads running
  std::mutex conn_lock;                 // guards `conns`
  std::set<int> conns;                  // sockets of running connection threads
  HeadReaders readers;                  // connections still sending their request head

  Alerts alerts;
  std::atomic<Guard*> guard{nullptr};
  std::unique_ptr<PeerAddresses> senders;  // who may POST from another machine
  RelayGate relays;  // relays to peers under way
  TesterLink tester;
  std::string tester_dir;  // kovra-gpu's data directory
  LocalAdmins admins;      // who may change anything from this machine; fixed at start

  // Alerts sent out (webhooks, push, commands); null until the agent built it.
  std::unique_ptr<AlertSender> sender;
  std::atomic<bool> alert_test_busy{false};  // one test of the channels at a time
  std::string host_name;   // this machine, as alerts sent out name it
  std::string agent_name;  // `name`, or the host name
};

int64_t steady_seconds();

// Publishes one sample: the document replaces `latest` (and `held` its sample), the point joins
// the ring (oldest dropped beyond 3600).
void publish_sample(AgentState& st, const std::string& doc, const HistoryPoint& point,
                    std::shared_ptr<const HeldSample> held = nullptr);

// Asks every thread to stop and wakes the ones waiting on `wake` at once.
void request_stop(AgentState& st);
