// Logical processors taken off line and back through /sys/devices/system/cpu/cpuN/online.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/platform/hw.h"
#include "agent/platform/sysfs.h"

namespace {

// Running the agent as root opens it to every local user unless it knows who may change things:
// the text names the service and the group, not just "root".
const char* const kNeedsRoot =
    "Oprirea și pornirea nucleelor cer drepturi de root: pornește kovrad ca serviciu de sistem (root) "
    "și trece utilizatorii care au voie să schimbe ceva într-un grup numit cu admin_group în kovra.conf "
    "(vezi README, „Agentul ca serviciu de sistem”)";

}  // namespace

namespace hw {

std::vector<CpuOnline> cpu_online_states(const Env& env) {
  std::vector<CpuOnline> out;
  std::string base = env.path("/sys/devices/system/cpu/");
  // A CPU's own online file says whether it is on; one without that file is on when the kernel's
  // list names it (or always, when there is no list).
  std::string list_text = read_text(base + "online");
  std::vector<int32_t> online = parse_cpu_list(list_text);
  std::sort(online.begin(), online.end());
  for (const std::string& e : list_dir(base)) {
    long n = suffix_number(e, "cpu");
    if (n < 0) continue;
    CpuOnline c;
    c.cpu = static_cast<int32_t>(n);
    std::string file = base + e + "/online";
    std::string v = read_text(file);
    c.hotplug = path_exists(file);
    if (c.hotplug) c.online = v != "0";
    else c.online = list_text.empty() || std::binary_search(online.begin(), online.end(), c.cpu);
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const CpuOnline& a, const CpuOnline& b) { return a.cpu < b.cpu; });
  return out;
}

std::string set_cpu_online(const Env& env, int32_t cpu, bool on) {
  std::string n = std::to_string(cpu);
  std::vector<CpuOnline> all = cpu_online_states(env);
  auto it = std::find_if(all.begin(), all.end(), [&](const CpuOnline& c) { return c.cpu == cpu; });
  if (it == all.end()) return "Procesorul logic " + n + " nu există pe acest calculator";
  if (it->online == on) return "";
  if (!it->hotplug) return "Procesorul logic " + n + " nu poate fi oprit: nucleul nu permite scoaterea lui (fără hotplug)";
  if (!on) {
    size_t online = static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const CpuOnline& c) { return c.online; }));
    if (online <= 1) return "Procesorul logic " + n + " este ultimul pornit și nu poate fi oprit";
  }
  if (env.is_root && !env.is_root())
    return kNeedsRoot;
  std::string file = env.path("/sys/devices/system/cpu/cpu" + n + "/online");
  // A kernel attribute: written in place (a rename would not reach the kernel).
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    const char* v = on ? "1\n" : "0\n";
    ssize_t w;
    do w = ::write(fd, v, 2); while (w < 0 && errno == EINTR);
    if (w != 2) err = w < 0 ? errno : EIO;
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  if (err == EACCES || err == EPERM)
    return kNeedsRoot;
  if (err == EBUSY) return "Nucleul refuză acum schimbarea procesorului logic " + n + " (ocupat); încearcă din nou";
  if (err != 0) return "Nu pot scrie " + file + ": " + std::strerror(err);
  return "";
}

}  // namespace hw
