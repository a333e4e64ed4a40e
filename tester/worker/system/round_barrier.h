// A reusable barrier for a fixed number of parties, released generation by generation.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class RoundBarrier {
 public:
  explicit RoundBarrier(int parties) : parties_(parties) {}
  void wait() {
    std::unique_lock<std::mutex> lk(mu_);
    uint64_t gen = generation_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lk, [&] { return generation_ != gen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int parties_;
  int arrived_ = 0;
  uint64_t generation_ = 0;
};
