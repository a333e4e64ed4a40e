/*
 * Resolves names on a detached helper thread while the caller waits for a result, a deadline or a
 * cancel. Both sides hold the shared record through a shared_ptr, so it lives until the later of
 * the two lets go. The in-flight counter is raised by the caller and lowered by the helper once
 * the resolver returns, even if the caller has long gone.
 */
#include "common/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/listener.h"

namespace {

// A resolver that never answers would otherwise collect a thread per call.
constexpr int kMaxInFlight = 16;
std::atomic<int> g_in_flight{0};

// Lock: mu guards done and addrs; shared by the caller and the helper thread, which may outlive it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<uint32_t> addrs;
};

std::vector<uint32_t> resolve_now(const std::string& host) {
  std::vector<uint32_t> found;
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the sockaddr_in cast below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return found;
  for (addrinfo* p = res; p; p = p->ai_next)
    found.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
  ::freeaddrinfo(res);
  return found;
}

}  // namespace

std::vector<uint32_t> lookup_ipv4(const std::string& host, int timeout_ms, int cancel_fd) {
  uint32_t addr = 0;
  if (parse_ipv4(host, addr)) return {addr};
  if (host.empty()) return {};
  // Adding before testing keeps two callers from both taking the last slot; the one that finds 16
  // already counted gives its own back.
  if (g_in_flight.fetch_add(1) >= kMaxInFlight) {
    g_in_flight.fetch_sub(1);
    return {};
  }
  auto job = std::make_shared<Lookup>();
  try {
    // `host` is captured by value because the caller's string may be gone before the helper
    // finishes.
    std::thread([job, host] {
      std::vector<uint32_t> found = resolve_now(host);
      {
        std::lock_guard<std::mutex> g(job->mu);
        job->addrs = std::move(found);
        job->done = true;
      }
      job->cv.notify_all();
      g_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // The helper never started, so its slot must be given back here.
    g_in_flight.fetch_sub(1);
    return {};
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(job->mu);
  // Waits in short steps so that a stop (cancel_fd) is seen promptly.
  while (!job->done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    if (cancel_fd >= 0) {
      pollfd p{cancel_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) return {};
    }
    // With 120 ms left the waits are at most 50, 50 and 20 ms.
    auto step = std::min(deadline - now, std::chrono::steady_clock::duration(std::chrono::milliseconds(50)));
    // The lock is released during the wait, which lets the helper store its result; an early
    // wake-up only repeats the checks.
    job->cv.wait_for(lk, step);
  }
  return job->addrs;
}

int lookups_in_flight() { return g_in_flight.load(); }
