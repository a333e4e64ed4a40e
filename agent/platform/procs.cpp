// Processes from /proc/<pid>/stat, statm and exe; the agent's own usage.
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

constexpr uint64_t kKernelThread = 0x00200000;  // PF_KTHREAD in stat's flags

uint64_t page_size() {
  long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<uint64_t>(page > 0 ? page : 4096);
}

// statm's resident size and the executable link of one user process (dir: the open /proc).
void read_details(int dir, Proc& p, ProcPathCache::Entry& entry, ProcPathCache* cache) {
  char rel[64];
  char buf[512];
  std::snprintf(rel, sizeof rel, "%d/statm", p.pid);
  ssize_t m = read_proc_file(dir, rel, entry.statm_fd, cache, buf, sizeof buf - 1);
  if (m > 0) {
    std::string_view sm(buf, static_cast<size_t>(m));
    take_u64(sm);
    p.rss = take_u64(sm) * page_size();
  }
  if (!entry.filled) {
    char link[4096];
    std::snprintf(rel, sizeof rel, "%d/exe", p.pid);
    ssize_t ln = ::readlinkat(dir, rel, link, sizeof link);
    entry.path.clear();
    if (ln > 0 && static_cast<size_t>(ln) < sizeof link) entry.path.assign(link, static_cast<size_t>(ln));
    entry.filled = cache != nullptr;
  }
  p.path = entry.path;
  if (p.name.empty()) {
    size_t slash = p.path.find_last_of('/');
    p.name = slash == std::string::npos ? p.path : p.path.substr(slash + 1);
  }
  p.detailed = true;
}

int open_proc_dir(const Env& env) {
  return ::open(env.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Process ids in /proc, in the kernel's order; false when it cannot be listed.
bool list_pids(int dir, std::vector<int32_t>& pids) {
  int dup_fd = ::dup(dir);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) {
    if (dup_fd >= 0) ::close(dup_fd);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    long pid = suffix_number(e->d_name, "");
    if (pid > 0 && e->d_name[0] != '0') pids.push_back(static_cast<int32_t>(pid));
  }
  ::closedir(d);
  return true;
}

// The kernel's /proc seen from our own pid namespace: /proc/self/status names one pid, ours.
bool own_kernel_proc(const Env& env, int dir) {
  if (!on_kernel_fs(dir)) return false;
  std::string status;
  if (!read_small(env.path("/proc/self/status"), status, 1 << 16)) return false;
  std::string_view ns = field_after(status, "NSpid");
  std::string_view rest = ns;
  uint64_t pid = take_u64(rest);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
  return !ns.empty() && rest.empty() && pid == static_cast<uint64_t>(::getpid());
}

// Listing /proc is the dearest part of a walk over few processes. The previous listing still names
// every process while no pid has been handed out since (the newest pid of /proc/loadavg, read before
// listing, is the same): no process can have started, and those that ended fail their stat read.
// Only on the kernel's /proc of our own pid namespace, and listed afresh at least every 30th time.
bool reuse_listing(const Env& env, int dir, ProcPathCache& c, std::vector<int32_t>& pids) {
  if (c.own_proc < 0) c.own_proc = own_kernel_proc(env, dir) ? 1 : 0;
  if (c.own_proc == 0) return false;
  std::string text;
  long newest = -1;
  if (read_kept(env, env.path("/proc/loadavg"), text, 256)) {
    // "0.20 0.18 0.12 1/80 11206": the last field.
    size_t sp = text.find_last_of(' ');
    std::string_view last = sp == std::string::npos ? std::string_view() : std::string_view(text).substr(sp + 1);
    if (!last.empty() && last[0] >= '0' && last[0] <= '9') newest = static_cast<long>(take_u64(last));
  }
  constexpr int kMaxReuse = 30;
  bool same = newest >= 0 && newest == c.newest_pid && c.reused < kMaxReuse;
  c.newest_pid = newest;
  if (!same) {
    c.reused = 0;
    return false;
  }
  ++c.reused;
  pids = c.listed;
  return true;
}

}  // namespace

uint64_t rss_error_bound_pages(long cpus) {
  // Three counters, each CPU holding back less than the batch max(32, 2 × CPUs) of each.
  uint64_t n = static_cast<uint64_t>(cpus > 0 ? cpus : 1);
  return 3 * n * std::max<uint64_t>(32, 2 * n);
}

std::vector<Proc> procs(const Env& env, ProcPathCache* cache, bool details) {
  std::vector<Proc> out;
  int dir = open_proc_dir(env);
  if (dir < 0) return out;
  std::vector<int32_t> pids;
  if (!(cache && reuse_listing(env, dir, *cache, pids)) && !list_pids(dir, pids)) {
    ::close(dir);
    return out;
  }
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100);
  const uint64_t page = page_size();
  std::vector<int32_t> seen;
  char rel[64];
  char buf[1024];
  ProcPathCache::Entry scratch;
  for (int32_t pid : pids) {
    ProcPathCache::Entry* entry = &scratch;
    if (cache) entry = &cache->by_pid[pid];
    else scratch = ProcPathCache::Entry();
    std::snprintf(rel, sizeof rel, "%d/stat", pid);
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
        cache->by_pid.erase(pid);
      }
      continue;
    }
    std::string_view s(buf, static_cast<size_t>(n));
    // "pid (comm) state ..." where comm may itself hold spaces and parentheses.
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    Proc p;
    p.pid = pid;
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
    // Another start time: the pid was reused, nothing kept for it belongs to this process. Another
    // name: it ran a new program.
    if (entry->start != start) {
      if (entry->statm_fd >= 0) {  // only ever kept with a cache
        ::close(entry->statm_fd);
        entry->statm_fd = -1;
        --cache->fds;
      }
      entry->filled = false;
    }
    if (entry->name != p.name) entry->filled = false;
    entry->start = start;
    entry->name = p.name;
    if (flags & kKernelThread) {
      // Kernel threads have no memory and no executable of their own: nothing more to read.
      p.rss = 0;
    } else {
      // stat's resident count may lag statm's exact one by the per-CPU batches.
      p.rss = rss * page;
      if (details || p.name.empty()) {
        read_details(dir, p, *entry, cache);
      } else {
        p.detailed = false;
        if (entry->filled) p.path = entry->path;
      }
    }
    if (cache) seen.push_back(p.pid);
    out.push_back(std::move(p));
  }
  ::close(dir);
  if (cache) cache->listed = seen;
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

void proc_details(std::vector<Proc>& list, const std::vector<size_t>& which, const Env& env, ProcPathCache* cache) {
  int dir = -1;
  for (size_t i : which) {
    if (i >= list.size() || list[i].detailed) continue;
    if (dir < 0 && (dir = open_proc_dir(env)) < 0) return;
    ProcPathCache::Entry scratch;
    ProcPathCache::Entry* entry = &scratch;
    if (cache) {
      auto it = cache->by_pid.find(list[i].pid);
      if (it != cache->by_pid.end()) entry = &it->second;
    }
    read_details(dir, list[i], *entry, entry == &scratch ? nullptr : cache);
  }
  if (dir >= 0) ::close(dir);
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
