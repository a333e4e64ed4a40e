#include "agent/platform/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

// mountinfo escapes space, tab, line feed and backslash as \ooo.
static std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

static std::string_view next_word(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  size_t j = i;
  while (j < s.size() && s[j] != ' ') ++j;
  std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
  std::vector<MountEntry> out;
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    std::string_view l = line;
    next_word(l);
    next_word(l);
    std::string_view mm = next_word(l);
    next_word(l);
    std::string_view mount = next_word(l);
    size_t colon = mm.find(':');
    if (mount.empty() || colon == std::string_view::npos) continue;
    std::string_view w;
    bool sep = false;
    while (!(w = next_word(l)).empty())
      if (w == "-") {
        sep = true;
        break;
      }
    if (!sep) continue;
    MountEntry e;
    std::string_view a = mm.substr(0, colon), b = mm.substr(colon + 1);
    e.major = static_cast<uint32_t>(take_u64(a));
    e.minor = static_cast<uint32_t>(take_u64(b));
    e.mount = unescape(mount);
    e.fstype = std::string(next_word(l));
    e.dev = unescape(next_word(l));
    out.push_back(std::move(e));
  }
  return out;
}

static std::vector<MountEntry> select_local(std::vector<MountEntry> all) {
  std::vector<MountEntry> out;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  std::map<std::string, size_t> pools;  // ZFS pool name -> its entry in out
  // A file system mounted over another on the same path hides it (the table lists them in
  // mount order): only the last one is there to measure, and one path must give one series.
  std::map<std::string, size_t> last_on_path;
  for (size_t i = 0; i < all.size(); ++i) last_on_path[all[i].mount] = i;
  for (size_t i = 0; i < all.size(); ++i) {
    MountEntry& e = all[i];
    if (last_on_path[e.mount] != i) continue;
    bool zfs = e.fstype == "zfs";
    if (!starts_with(e.dev, "/dev/") && !zfs && e.fstype != "bcachefs") continue;
    bool root = e.mount == "/";
    if (!root && (starts_with(e.dev, "/dev/loop") || e.fstype == "squashfs")) continue;
    if (zfs) {
      // Datasets share their pool's free space: one entry per pool, the datasets' use summed.
      size_t slash = e.dev.find('/');
      std::string pool = slash == std::string::npos ? e.dev : e.dev.substr(0, slash);
      auto it = pools.find(pool);
      if (it == pools.end()) {
        pools[pool] = out.size();
        e.dev.swap(pool);
        out.push_back(std::move(e));
      } else {
        MountEntry& o = out[it->second];
        if (o.pool_mounts.size() < 64) o.pool_mounts.push_back(root ? o.mount : e.mount);
        if (root) o.mount = e.mount;
      }
      continue;
    }
    auto id = std::make_pair(e.major, e.minor);
    if (seen.count(id)) {
      // The same device mounted again (bind mounts, containers): keep one entry, preferring "/".
      if (root)
        for (MountEntry& o : out)
          if (o.major == e.major && o.minor == e.minor) o = e;
      continue;
    }
    seen.insert(id);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> local_mounts(const Env& env) {
  std::string path = env.path("/proc/self/mountinfo");
  std::string text;
  if (!env.cache) {
    if (!read_small(path, text, 4 << 20)) return {};
    return select_local(parse_mountinfo(text));
  }
  MountCache& c = env.cache->mounts;
  if (c.fd < 0) {
    c.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    c.valid = false;
  }
  if (c.fd < 0) return {};
  bool kernel = on_kernel_fs(c.fd);
  if (c.valid && kernel) {
    // procfs raises POLLPRI (and POLLERR) on mountinfo once the mount table changed.
    struct pollfd pf = {c.fd, POLLPRI, 0};
    if (::poll(&pf, 1, 0) <= 0 || !(pf.revents & (POLLPRI | POLLERR))) return c.mounts;
  }
  if (!kernel) {
    ::close(c.fd);  // a plain file is replaced by rename: open it afresh next time
    c.fd = -1;
    if (!read_small(path, text, 4 << 20)) return {};
  } else {
    std::string chunk;
    text.clear();
    char buf[16384];
    off_t off = 0;
    for (;;) {
      ssize_t n = ::pread(c.fd, buf, sizeof buf, off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      off += n;
      if (text.size() > (4u << 20)) break;
    }
  }
  c.mounts = select_local(parse_mountinfo(text));
  c.valid = kernel;
  return c.mounts;
}

}  // namespace hw
