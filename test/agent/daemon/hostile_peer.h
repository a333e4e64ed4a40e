// A misbehaving HTTP server on 127.0.0.1 for tests: every connection gets its own thread, so
// many clients can be held at once. It can flood, drip slowly or send a huge answer.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HostileAnswer {
  std::string head_and_body;  // sent at once
  size_t drip_bytes = 0;      // then this many more bytes ("x"), one every drip_ms
  int drip_ms = 0;
  size_t big_bytes = 0;       // or then this many bytes as fast as the client takes them
};

class HostilePeer {
 public:
  explicit HostilePeer(HostileAnswer answer);
  ~HostilePeer();  // ends every connection at once
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  int open_connections() const { return open_; }
  int most_open() const { return most_open_; }  // the most connections it held at once

 private:
  void serve(int fd);
  HostileAnswer answer_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> open_{0};
  std::atomic<int> most_open_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

// A feed of `n` alert lines ("id TAB warn TAB text"), ids from 1.
std::string alert_flood(size_t n);
// Resident memory (VmRSS) and threads of a process, from /proc; -1 when unreadable.
long rss_kib(int pid);
long thread_count(int pid);
long peak_rss_kib(int pid);  // VmHWM
