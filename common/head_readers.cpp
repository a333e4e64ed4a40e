/*
 * Keeps one start time per descriptor under a single lock, so picking, shutting down and unlisting
 * the oldest reader happen as one step.
 */
#include "common/head_readers.h"

#include <sys/socket.h>

void HeadReaders::start(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  since_[fd] = std::chrono::steady_clock::now();
}

void HeadReaders::done(int fd) {
  std::lock_guard<std::mutex> g(mu_);
  since_.erase(fd);
}

bool HeadReaders::drop_oldest(std::chrono::milliseconds min_age) {
  std::lock_guard<std::mutex> g(mu_);
  auto oldest = since_.end();
  for (auto it = since_.begin(); it != since_.end(); ++it)
    if (oldest == since_.end() || it->second < oldest->second) oldest = it;
  // A reader aged exactly min_age qualifies, so a zero age can drop one registered this instant.
  if (oldest == since_.end() || std::chrono::steady_clock::now() - oldest->second < min_age) return false;
  ::shutdown(oldest->first, SHUT_RDWR);
  since_.erase(oldest);
  return true;
}

size_t HeadReaders::count() {
  std::lock_guard<std::mutex> g(mu_);
  return since_.size();
}
