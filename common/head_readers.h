// Connections still sending their request head, so that when every connection slot is taken
// the client that has been at it longest gives its slot up first: a client that sends a byte
// now and then must not keep the server from answering anyone else.
#pragma once
#include <chrono>
#include <map>
#include <mutex>

// Lock: mu_ guards since_. A descriptor is registered from its thread's start until its head is
// complete, and always removed before it is closed, so shutdown() never hits a reused number.
class HeadReaders {
 public:
  void start(int fd);
  void done(int fd);
  // Shuts down (both directions) the connection that has been reading its head longest, when it
  // has been at it at least `min_age`; its thread then sees the end of input and leaves.
  // True when one was shut down (it is no longer listed).
  bool drop_oldest(std::chrono::milliseconds min_age);
  size_t count();

 private:
  std::mutex mu_;
  std::map<int, std::chrono::steady_clock::time_point> since_;
};
