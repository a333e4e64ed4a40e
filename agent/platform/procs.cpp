// Processes from /proc/<pid>/stat and exe; the agent's own usage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"

namespace hw {

namespace {

// Reads a file relative to an open directory into buf; returns the length or -1.
ssize_t read_at(int dir, const char* rel, char* buf, size_t cap) {
  int fd = ::openat(dir, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do n = ::read(fd, buf, cap); while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

ssize_t pread0(int fd, char* buf, size_t cap) {
  ssize_t n;
  do n = ::pread(fd, buf, cap, 0); while (n < 0 && errno == EINTR);
  return n;
}

// A per-process file through the descriptor kept for it, opening (and keeping, within the budget) one
// when there is none. A kept descriptor belongs to its process: once that ends, reads fail (ESRCH).
ssize_t read_proc_file(int dir, const char* rel, int& kept, ProcPathCache* cache, char* buf, size_t cap) {
  if (kept >= 0) {
    ssize_t n = pread0(kept, buf, cap);
    if (n > 0) return n;
    ::close(kept);
    kept = -1;
    --cache->fds;
    return -1;
  }
  if (!cache || cache->fds >= cache->fd_budget) return read_at(dir, rel, buf, cap);
  int fd = ::openat(dir, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = pread0(fd, buf, cap);
  if (n > 0 && on_kernel_fs(fd)) {
    kept = fd;
    ++cache->fds;
  } else {
    ::close(fd);
  }
  return n;
}

}  // namespace

std::vector<Proc> procs(const Env& env, ProcPathCache* cache) {
  std::vector<Proc> out;
  int dir = ::open(env.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return out;
  int dup_fd = ::dup(dir);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) {
    if (dup_fd >= 0) ::close(dup_fd);
    ::close(dir);
    return out;
  }
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100);
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
  std::vector<int32_t> seen;
  char rel[64];
  char buf[1024];
  char link[4096];
  ProcPathCache::Entry scratch;
  while (struct dirent* e = ::readdir(d)) {
    long pid = suffix_number(e->d_name, "");
    if (pid <= 0 || e->d_name[0] == '0') continue;
    ProcPathCache::Entry* entry = &scratch;
    if (cache) entry = &cache->by_pid[static_cast<int32_t>(pid)];
    std::snprintf(rel, sizeof rel, "%ld/stat", pid);
    bool was_kept = entry->stat_fd >= 0;
    ssize_t n = read_proc_file(dir, rel, entry->stat_fd, cache, buf, sizeof buf - 1);
    if (n <= 0 && was_kept) {
      // The process we kept ended; the pid may belong to a new one now: start over.
      cache->forget(*entry);
      *entry = ProcPathCache::Entry();
      n = read_proc_file(dir, rel, entry->stat_fd, cache, buf, sizeof buf - 1);
    }
    if (n <= 0) {  // the process ended meanwhile
      if (cache) {
        cache->forget(*entry);
        cache->by_pid.erase(static_cast<int32_t>(pid));
      }
      continue;
    }
    std::string_view s(buf, static_cast<size_t>(n));
    // "pid (comm) state ..." where comm may itself hold spaces and parentheses.
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    Proc p;
    p.pid = static_cast<int32_t>(pid);
    p.name.assign(s.substr(open + 1, close - open - 1));
    std::string_view rest = s.substr(close + 1);
    // Fields after comm, counted from 3 (state): flags 9, utime 14, stime 15, start time 22, rss 24.
    uint64_t flags = 0, utime = 0, stime = 0, start = 0, rss = 0;
    for (int field = 3; field <= 24 && !rest.empty(); ++field) {
      while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
      if (field == 3) {
        size_t sp = rest.find(' ');
        rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
        continue;
      }
      bool neg = !rest.empty() && rest[0] == '-';
      if (neg) rest.remove_prefix(1);
      uint64_t v = take_u64(rest);
      if (field == 9) flags = v;
      else if (field == 14) utime = v;
      else if (field == 15) stime = v;
      else if (field == 22) start = v;
      else if (field == 24) rss = neg ? 0 : v;
    }
    p.cpu_s = static_cast<double>(utime + stime) / tick;
    // statm's resident count is exact where stat's field 24 may lag by the per-CPU batches. Kernel
    // threads have no memory of their own: nothing to read.
    constexpr uint64_t kKernelThread = 0x00200000;  // PF_KTHREAD
    ssize_t m = 0;
    if (!(flags & kKernelThread)) {
      std::snprintf(rel, sizeof rel, "%ld/statm", pid);
      m = read_proc_file(dir, rel, entry->statm_fd, cache, buf, sizeof buf - 1);
    } else {
      rss = 0;
    }
    if (m > 0) {
      std::string_view sm(buf, static_cast<size_t>(m));
      take_u64(sm);
      rss = take_u64(sm);
    }
    p.rss = rss * page;
    if (entry->filled && entry->start == start && entry->name == p.name) {
      p.path = entry->path;
    } else {
      std::snprintf(rel, sizeof rel, "%ld/exe", pid);
      ssize_t ln = (flags & kKernelThread) ? -1 : ::readlinkat(dir, rel, link, sizeof link);
      if (ln > 0 && static_cast<size_t>(ln) < sizeof link) p.path.assign(link, static_cast<size_t>(ln));
      entry->start = start;
      entry->name = p.name;
      entry->path = p.path;
      entry->filled = cache != nullptr;
    }
    if (cache) seen.push_back(p.pid);
    if (p.name.empty()) {
      size_t slash = p.path.find_last_of('/');
      p.name = slash == std::string::npos ? p.path : p.path.substr(slash + 1);
    }
    out.push_back(std::move(p));
  }
  ::closedir(d);
  ::close(dir);
  if (cache && cache->by_pid.size() > seen.size()) {
    // Forget processes that ended.
    std::sort(seen.begin(), seen.end());
    for (auto it = cache->by_pid.begin(); it != cache->by_pid.end();) {
      if (std::binary_search(seen.begin(), seen.end(), it->first)) {
        ++it;
      } else {
        cache->forget(it->second);
        it = cache->by_pid.erase(it);
      }
    }
  }
  return out;
}

void ProcPathCache::forget(Entry& e) {
  for (int* fd : {&e.stat_fd, &e.statm_fd})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
      if (fds > 0) --fds;
    }
}

ProcPathCache::~ProcPathCache() {
  for (auto& [pid, e] : by_pid) forget(e);
}

uint64_t self_rss() {
  std::string s;
  if (!read_small("/proc/self/statm", s, 256)) return 0;
  std::string_view v = s;
  take_u64(v);
  uint64_t pages = take_u64(v);
  long page = ::sysconf(_SC_PAGESIZE);
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

double self_cpu_s() {
  struct rusage ru;
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace hw
