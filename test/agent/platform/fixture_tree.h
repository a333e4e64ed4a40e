// Machine trees for the probe and collector tests: a committed fixture copied into a scratch
// directory, so a test can change counters between two samples.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/platform/hw.h"

struct FakeMachine {
  std::string root;                   // scratch copy of the fixture
  std::map<std::string, std::pair<uint64_t, uint64_t>> fs;  // mount -> total, used bytes
  std::map<std::string, uint64_t> fs_avail;  // mount -> bytes free to users; total - used when absent
  std::string failed_units;                 // what systemctl lists; the query fails when "-"
  std::vector<hw::IfAddr> addrs;
  double steady = 1000.0;             // what the fake clocks answer
  double wall = 1765000000.0;
};

// Copies fixtures/<name> into a fresh directory under the test temp dir.
std::shared_ptr<FakeMachine> make_machine(const std::string& fixture);
// An Env reading the copy and answering statvfs, getifaddrs and the clocks from `m`.
hw::Env env_of(const std::shared_ptr<FakeMachine>& m);
// Replaces a file of the tree (path as on the machine, e.g. "/proc/stat").
void put(const FakeMachine& m, const std::string& path, const std::string& text);
// Adds /proc/<pid>/stat (and an exe link when `exe` is not empty).
void add_process(const FakeMachine& m, int pid, const std::string& comm, uint64_t utime, uint64_t stime,
                 uint64_t rss_pages, const std::string& exe);
std::string scratch_dir(const std::string& tag);
