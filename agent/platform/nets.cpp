// Physical network interfaces: byte counters from /proc/net/dev, kind and speed from /sys/class/net,
// state and IPv4 addresses from getifaddrs.
#include <map>

#include "agent/platform/hw.h"
#include "agent/platform/probe_cache.h"
#include "agent/platform/sysfs.h"
#include "common/text.h"

namespace hw {

std::vector<Net> nets(const Env& env) {
  std::vector<Net> out;
  std::string text;
  if (!read_kept(env, env.path("/proc/net/dev"), text, 1 << 20)) return out;
  struct Addr {
    bool up = false;
    std::vector<std::string> ips;
  };
  std::map<std::string, Addr> addrs;
  if (env.if_addrs)
    for (const IfAddr& a : env.if_addrs()) {
      Addr& x = addrs[a.name];
      if (a.up) x.up = true;
      if (!a.ipv4.empty()) x.ips.push_back(a.ipv4);
    }
  std::string sys = env.path("/sys/class/net/");
  bool have_sys = path_exists(sys);
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two header lines
    std::string name = trim(line.substr(0, colon));
    if (name.empty() || name.find('/') != std::string::npos) continue;
    // Physical interfaces have a device behind them; without /sys only the loopback is left out.
    uint8_t facts = 0;
    if (have_sys) {
      const uint8_t* known = nullptr;
      if (env.cache) {
        auto it = env.cache->net_facts.find(name);
        if (it != env.cache->net_facts.end()) known = &it->second;
      }
      if (known) {
        facts = *known;
      } else {
        facts = static_cast<uint8_t>((path_exists(sys + name + "/device") ? 1 : 0) |
                                     (path_exists(sys + name + "/wireless") || path_exists(sys + name + "/phy80211") ? 2 : 0));
        if (env.cache) env.cache->net_facts[name] = facts;
      }
    }
    if (have_sys ? !(facts & 1) : name == "lo") continue;
    std::string_view v = line.substr(colon + 1);
    uint64_t f[9];
    for (uint64_t& x : f) x = take_u64(v);  // rx: bytes packets errs drop fifo frame compressed multicast; tx: bytes
    Net n;
    n.name = name;
    n.rx_total = f[0];
    n.tx_total = f[8];
    auto a = addrs.find(name);
    bool flag_up = a != addrs.end() && a->second.up;
    if (a != addrs.end()) n.ips = a->second.ips;
    if (n.rx_total == 0 && n.tx_total == 0 && !flag_up) continue;  // never used and down
    n.up = flag_up && !n.ips.empty();
    bool wifi = have_sys && (facts & 2);
    n.kind = wifi ? "wifi" : "ethernet";
    int64_t speed = 0;
    if (!wifi && have_sys && read_kept_i64(env, sys + name + "/speed", speed) && speed > 0)
      n.speed_mbps = static_cast<double>(speed);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace hw
