#include "agent/platform/probe_cache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "common/text.h"

namespace hw {

MountCache::~MountCache() {
  if (fd >= 0) ::close(fd);
}

ProbeCache::ProbeCache() {
  // Two descriptors per process (stat and statm) are worth keeping only while far below the limit;
  // raise the soft limit towards the hard one first, leaving plenty for connections and children.
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = std::min<rlim_t>(rl.rlim_max, 16384);
  if (rl.rlim_cur < want) {
    rlim_t old = rl.rlim_cur;
    rl.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) rl.rlim_cur = old;
  }
  proc_fd_budget = rl.rlim_cur > 1024 ? static_cast<size_t>(rl.rlim_cur - 1024) : 0;
  proc_fd_budget = std::min<size_t>(proc_fd_budget, 8192);
}

bool read_kept(const Env& env, const std::string& full_path, std::string& out, size_t cap) {
  if (!env.cache) return read_small(full_path, out, cap);
  auto it = env.cache->files.find(full_path);
  if (it == env.cache->files.end()) it = env.cache->files.emplace(full_path, KeptFile(full_path)).first;
  return it->second.read(out, cap);
}

std::string read_kept_text(const Env& env, const std::string& full_path) {
  std::string s;
  if (!read_kept(env, full_path, s, 4096)) return "";
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return trim(s);
}

bool read_kept_u64(const Env& env, const std::string& full_path, uint64_t& v) {
  return parse_u64(read_kept_text(env, full_path), v);
}

bool read_kept_i64(const Env& env, const std::string& full_path, int64_t& v) {
  return parse_i64(read_kept_text(env, full_path), v);
}

}  // namespace hw
