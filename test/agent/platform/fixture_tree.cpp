/*
 * Builds a throwaway copy of a machine's files for the platform tests and an hw::Env that reads
 * from it. A test calls make_machine, adjusts the tree with put or add_process, and passes
 * env_of's result to the code under test. What cannot come from files, such as disk usage,
 * addresses and clocks, is answered from the fields of the FakeMachine at the moment of the call,
 * so later changes are seen.
 */
#include "test/agent/platform/fixture_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/text.h"

namespace fs = std::filesystem;

std::string scratch_dir(const std::string& tag) {
  std::string tmpl = testing::TempDir() + "kovra_" + tag + "_XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable buffer that ends in a
  // zero byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* d = ::mkdtemp(buf.data());
  EXPECT_NE(d, nullptr);
  return d ? d : "";
}

std::shared_ptr<FakeMachine> make_machine(const std::string& fixture) {
  auto m = std::make_shared<FakeMachine>();
  m->root = scratch_dir(fixture);
  // Links are copied as links; following them would lose the targets that the code under test
  // reads.
  fs::copy(fs::path(KOVRA_METRICS_FIXTURES) / fixture, m->root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return m;
}

hw::Env env_of(const std::shared_ptr<FakeMachine>& m) {
  hw::Env e;
  e.root = m->root;
  // The callbacks do not keep the machine alive. Once it is gone they report failure, an empty
  // list or 0.
  std::weak_ptr<FakeMachine> w = m;
  e.fs_usage = [w](const std::string& mount, hw::FsUsage& u) {
    auto p = w.lock();
    if (!p) return false;
    auto it = p->fs.find(mount);
    if (it == p->fs.end()) return false;
    u.total = it->second.first;
    u.used = it->second.second;
    auto av = p->fs_avail.find(mount);
    // Without an entry of its own, the available space is the difference: total 100 and used 60
    // give 40.
    u.avail = av != p->fs_avail.end() ? av->second : u.total - u.used;
    return true;
  };
  e.is_root = [] { return true; };
  e.failed_units_query = [w](std::string& out) {
    auto p = w.lock();
    // "-" makes the query fail, while an empty string is a successful query with no output.
    if (!p || p->failed_units == "-") return false;
    out = p->failed_units;
    return true;
  };
  e.if_addrs = [w] {
    auto p = w.lock();
    return p ? p->addrs : std::vector<hw::IfAddr>();
  };
  e.steady_now = [w] {
    auto p = w.lock();
    return p ? p->steady : 0.0;
  };
  e.wall_now = [w] {
    auto p = w.lock();
    return p ? p->wall : 0.0;
  };
  return e;
}

void put(const FakeMachine& m, const std::string& path, const std::string& text) {
  // Joined as strings, because the / operator of fs::path would drop the root when `path` is
  // absolute.
  fs::path p = fs::path(m.root + path);
  fs::create_directories(p.parent_path());
  ASSERT_EQ(write_file_atomic(p.string(), text), "");
}

void add_process(const FakeMachine& m, int pid, const std::string& comm, uint64_t utime, uint64_t stime,
                 uint64_t rss_pages, const std::string& exe) {
  char stat[512];
  std::snprintf(stat, sizeof stat,
                "%d (%s) S 1 %d %d 0 -1 4194560 100 0 0 0 %llu %llu 0 0 20 0 1 0 100 1000000 %llu 18446744073709551615\n",
                pid, comm.c_str(), pid, pid, static_cast<unsigned long long>(utime),
                static_cast<unsigned long long>(stime), static_cast<unsigned long long>(rss_pages));
  put(m, "/proc/" + std::to_string(pid) + "/stat", stat);
  // An old link is removed first, since symlink fails on an existing name; the same pid can thus
  // be added again with new counters. An empty `exe` leaves the process without a link.
  std::string link = m.root + "/proc/" + std::to_string(pid) + "/exe";
  ::unlink(link.c_str());
  if (!exe.empty()) {
    ASSERT_EQ(::symlink(exe.c_str(), link.c_str()), 0);
  }
}
