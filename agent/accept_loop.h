// The listener's loop: accepts connections and hands each to a connection thread only once it
// has sent something, so clients that connect and stay silent cannot take the 32 thread slots.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

// Silent connections are kept this long, then closed without an answer.
inline constexpr int kSilentLimitMs = 2000;
// At most this many silent connections are held; beyond it the oldest is closed.
inline constexpr size_t kMaxSilent = 256;

// Runs while `running` is 1 and `stop_fd` is not readable. `hand_off` receives every
// connection that became readable (its descriptor close-on-exec, with 2 s socket time-outs).
void accept_loop(int listen_fd, const std::atomic<uint8_t>& running, int stop_fd,
                 const std::function<void(int fd)>& hand_off);
