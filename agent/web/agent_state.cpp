/*
 * Publishes each sample under the state lock, so readers see the document, its sample and the
 * history change together, and turns a stop request into a cleared flag plus a wake-up.
 */
#include "agent/web/agent_state.h"

#include <chrono>

int64_t steady_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void publish_sample(AgentState& st, const std::string& doc, const HistoryPoint& point,
                    std::shared_ptr<const HeldSample> held) {
  std::lock_guard<std::mutex> g(st.lock);
  st.latest = doc;
  st.held = std::move(held);
  st.history.push_back(point);
  while (st.history.size() > kHistoryPoints) st.history.pop_front();
}

void request_stop(AgentState& st) {
  st.running = 0;
  std::lock_guard<std::mutex> g(st.lock);  // a waiter between its test and its wait still sees it
  st.wake.notify_all();
}
