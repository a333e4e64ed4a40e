// The live answers that have no file under the root: statvfs, getifaddrs and the clocks.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "agent/platform/hw.h"

namespace hw {

static bool live_fs_usage(const std::string& mount, FsUsage& u) {
  struct statvfs st;
  if (::statvfs(mount.c_str(), &st) != 0) return false;
  uint64_t bs = st.f_frsize ? st.f_frsize : st.f_bsize;
  uint64_t blocks = st.f_blocks;
  // The two limits keep avail <= free <= blocks, so the unsigned subtraction below cannot wrap
  // around if a file system reports odd counts.
  uint64_t free = st.f_bfree <= blocks ? st.f_bfree : blocks;
  uint64_t avail = st.f_bavail <= free ? st.f_bavail : free;
  // As df: blocks kept for root are neither used nor available to users.
  u.used = (blocks - free) * bs;
  // With 100 blocks, 20 free and 15 available, used is 80 and avail 15; the 5 reserved blocks show
  // only in total.
  u.avail = avail * bs;
  u.total = blocks * bs;
  return true;
}

// getifaddrs gives an entry per address, so one interface can appear several times, some with ipv4
// empty. A failure gives an empty list.
static std::vector<IfAddr> live_if_addrs() {
  std::vector<IfAddr> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    IfAddr e;
    e.name = a->ifa_name;
    e.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    // ifa_addr may be null for an interface without an address, so it is tested before the family.
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN] = {};
      auto* sin = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) e.ipv4 = buf;
    }
    out.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return out;
}

static double clock_s(clockid_t id) {
  struct timespec ts;
  ::clock_gettime(id, &ts);
  // Nanoseconds are cut to whole microseconds: 1234567 ns adds 0.001234.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) / 1e6;
}

Env::Env()
    : fs_usage(live_fs_usage),
      if_addrs(live_if_addrs),
      steady_now([] { return clock_s(CLOCK_MONOTONIC); }),
      wall_now([] { return clock_s(CLOCK_REALTIME); }),
      is_root([] { return ::geteuid() == 0; }),
      failed_units_query(query_failed_units) {}

// abs must begin with a slash: root "/tmp/fx/" loses its own, giving "/tmp/fx/proc/stat".
std::string Env::path(std::string_view abs) const {
  if (root.empty() || root == "/") return std::string(abs);
  std::string p = root;
  if (p.back() == '/') p.pop_back();
  p.append(abs);
  return p;
}

}  // namespace hw
