/*
 * One thread polls the listening socket, the stop descriptor and the silent connections together.
 * A new connection joins the waiting queue and leaves it when poll reports it, when its deadline
 * passes, when the queue is full or when the loop ends. The loop owns the descriptor until
 * hand_off takes it.
 */
#include "agent/accept_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Waiting {
  int fd;
  Clock::time_point deadline;
};

constexpr int kPollMs = 500;
constexpr int kAcceptBurst = 64;

}  // namespace

void accept_loop(int listen_fd, const std::atomic<uint8_t>& running, int stop_fd,
                 const std::function<void(int fd)>& hand_off) {
  std::deque<Waiting> waiting;  // oldest first
  std::vector<pollfd> fds;
  while (running) {
    fds.assign({{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}});
    for (const auto& w : waiting) fds.push_back({w.fd, POLLIN, 0});
    int timeout = kPollMs;
    auto now = Clock::now();
    if (!waiting.empty()) {
      auto first = std::min_element(waiting.begin(), waiting.end(),
                                    [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first->deadline - now).count();
      // The cast drops the fraction, so one is added: with 1.6 ms left, poll waits 2 ms instead of
      // waking too early. The cap makes the loop look at running again within 500 ms.
      timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, kPollMs));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) continue;
    if (fds[1].revents || !running) break;

    // Connections that spoke (or hung up) go to a thread; silent ones past their time close.
    now = Clock::now();
    std::deque<Waiting> still;
    // waiting has not changed since fds was built, so entry i is still at fds[i + 2]. Accepting
    // comes after this loop for that reason.
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (r > 0 && fds[i + 2].revents)
        hand_off(waiting[i].fd);
      else if (now >= waiting[i].deadline)
        ::close(waiting[i].fd);
      else
        still.push_back(waiting[i]);
    }
    waiting.swap(still);

    if (r <= 0 || !fds[0].revents) continue;
    // Connections left in the backlog after a full burst make the next poll return at once.
    for (int i = 0; i < kAcceptBurst; ++i) {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;  // nothing more to accept now, or a failed accept: both ignored
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (waiting.size() >= kMaxSilent) {
        ::close(waiting.front().fd);
        waiting.pop_front();
      }
      waiting.push_back({c, Clock::now() + std::chrono::milliseconds(kSilentLimitMs)});
    }
  }
  for (const auto& w : waiting) ::close(w.fd);
}
