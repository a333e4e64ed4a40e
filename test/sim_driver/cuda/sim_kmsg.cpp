/*
 * Writes the NVRM Xid lines of a simulated GPU fault to a file laid out like /dev/kmsg, with
 * environment variables choosing the place, form and timing. log_fault has fault_xid_lines build
 * the text from pci_place and sm_place, stamps each line and appends the lines as numbered
 * records. In late mode all but the first line wait in a ".late" file until deliver_late_lines
 * moves them over. Both writers take an exclusive flock on the log before reading its last
 * sequence number, so that cooperating processes don't reuse one.
 */
#include "test/sim_driver/cuda/sim_kmsg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// An unset variable and an empty one look the same to callers.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The name the kernel keeps for this process (what the driver prints after "name=").
std::string comm() {
  char buf[64] = {};
  int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unknown";
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  // A failed or empty read ends as "unknown". The trailing newline must go, since it would split
  // the log line that carries the name.
  std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s.empty() ? "unknown" : s;
}

// Whole seconds of the boot time, as /proc/stat gives it to every reader of /dev/kmsg.
long long boot_seconds() {
  FILE* f = std::fopen("/proc/stat", "re");
  // With 0 as boot time, the stamps in log_fault count from the epoch instead.
  if (!f) return 0;
  char line[512];
  long long bt = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "btime ", 6) == 0) bt = std::atoll(line + 6);
  std::fclose(f);
  return bt;
}

// Sequence number after the last record of the file.
unsigned long long next_seq(int fd) {
  std::string text;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  size_t end = text.size();
  // Walks backwards from the end and stops at the last line that has a comma and doesn't start
  // with a space, the mark of a continuation line in /dev/kmsg. The final newline yields an empty
  // line first, which is passed over.
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(start, end - start);
    const size_t comma = line.find(',');
    // The number sits between the first two commas: "3,41,100,-;text" gives 42.
    if (comma != std::string::npos && !line.empty() && line[0] != ' ')
      return std::strtoull(line.c_str() + comma + 1, nullptr, 10) + 1;
    if (start == 0) break;
    end = start - 1;
  }
  // A log without records starts at 0.
  return 0;
}

}  // namespace

PciPlace pci_place(int device) {
  const std::string list = env_text("KOVRA_SIM_PCI");
  size_t at = 0;
  // Entries are hexadecimal domain:bus pairs by device number: with "0:3,0:4" device 1 is on bus
  // 4. A missing or malformed entry falls through to domain 0 and bus device + 1.
  for (int i = 0; at <= list.size(); ++i) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    unsigned domain = 0, bus = 0;
    if (i == device && std::sscanf(list.substr(at, comma - at).c_str(), "%x:%x", &domain, &bus) == 2)
      return {domain, bus};
    at = comma + 1;
  }
  return {0, static_cast<unsigned>(device + 1)};
}

SmPlace sm_place(uint32_t sm) {
  const std::string layout = env_text("KOVRA_SIM_SM_LAYOUT");
  size_t at = 0;
  for (uint32_t i = 0; at <= layout.size(); ++i) {
    size_t comma = layout.find(',', at);
    if (comma == std::string::npos) comma = layout.size();
    if (i == sm) {
      SmPlace p;
      if (std::sscanf(layout.substr(at, comma - at).c_str(), "%d.%d.%d", &p.gpc, &p.tpc, &p.sm) == 3) return p;
      // A malformed entry is dropped whole, and the computed place below is used.
      break;
    }
    at = comma + 1;
  }
  long gpcs = std::strtol(env_text("KOVRA_SIM_GPCS").c_str(), nullptr, 10);
  // Text that isn't a number parses as 0 and so also gives 4, which keeps the divisor below
  // nonzero.
  if (gpcs < 1) gpcs = 4;
  // Two SMs share a TPC, and TPCs are dealt to the GPCs in turn. With 4 GPCs, SM 11 is pair 5: GPC
  // 1, TPC 1, SM 1.
  const uint32_t pair = sm / 2;
  return {static_cast<int>(pair % gpcs), static_cast<int>(pair / gpcs), static_cast<int>(sm % 2)};
}

std::vector<std::string> fault_xid_lines(int device, uint32_t sm) {
  std::string form = env_text("KOVRA_SIM_XID");
  if (form.empty()) form = "bracket";
  // No lines at all, not even the Xid 43 that every other form ends with.
  if (form == "none") return {};
  const SmPlace p = sm_place(sm);
  char pci[64];
  const PciPlace slot = pci_place(device);
  std::snprintf(pci, sizeof pci, "NVRM: Xid (PCI:%04x:%02x:00): ", slot.domain, slot.bus);
  // Older drivers know neither the process nor its name.
  const std::string who = env_text("KOVRA_SIM_XID_PID") == "unknown"
                              ? std::string(", pid='<unknown>', name=<unknown>, ")
                              : ", pid=" + std::to_string(::getpid()) + ", name=" + comm() + ", ";
  auto line = [&](int xid, const std::string& rest) { return pci + std::to_string(xid) + who + rest; };
  char where[64];
  std::snprintf(where, sizeof where, "(GPC %d, TPC %d, SM %d)", p.gpc, p.tpc, p.sm);
  std::vector<std::string> out;
  if (form == "bracket" || form == "both") {
    out.push_back(line(13, std::string("Graphics SM Warp Exception on ") + where + ": Out Of Range Address"));
    out.push_back(line(13, std::string("Graphics SM Global Exception on ") + where + ": Multiple Warp Errors"));
    out.push_back(line(13, "Graphics Exception: ESR 0x504648=0x102000e 0x504650=0x20 0x504644=0xd3eff2 0x50464c=0x17f"));
  }
  if (form == "gpcclient" || form == "both") {
    char mmu[200];
    // The client number counts SMs within the GPC, so TPC 1, SM 1 appears as T1_3.
    std::snprintf(mmu, sizeof mmu,
                  "Ch 00000010, intr 00000000. MMU Fault: ENGINE GRAPHICS GPC%d GPCCLIENT_T1_%d faulted @ "
                  "0x7f3a_5c000000. Fault is of type FAULT_PDE ACCESS_TYPE_VIRT_WRITE",
                  p.gpc, 2 * p.tpc + p.sm);
    out.push_back(line(31, mmu));
  }
  out.push_back(line(43, "Ch 00000010"));  // the channel reset that follows; names no place
  return out;
}

namespace {

void write_all(int fd, const std::string& text) {
  ssize_t off = 0;
  // A write may take only part of the text, so the loop goes on from off. An error ends it with
  // the rest unwritten.
  while (off < static_cast<ssize_t>(text.size())) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - static_cast<size_t>(off));
    if (n <= 0) break;
    off += n;
  }
}

std::string read_all(int fd) {
  std::string text;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Appends "<usec>;<text>" lines to the log as records numbered after its last one. The caller
// holds the log's lock.
void append_records(int fd, const std::string& stamped) {
  // The number is read once and counted up locally, which holds only while the caller keeps the
  // lock.
  unsigned long long seq = next_seq(fd);
  std::string text;
  size_t at = 0;
  while (at < stamped.size()) {
    size_t nl = stamped.find('\n', at);
    if (nl == std::string::npos) nl = stamped.size();
    const std::string line = stamped.substr(at, nl - at);
    at = nl + 1;
    const size_t semi = line.find(';');
    // Without a semicolon there is no time stamp to split off, so the line is skipped and uses no
    // number.
    if (semi == std::string::npos) continue;
    // After record 41, "500;text" becomes "3,42,500,-;text".
    text += "3," + std::to_string(seq++) + "," + line.substr(0, semi) + ",-;" + line.substr(semi + 1) + "\n";
  }
  ::lseek(fd, 0, SEEK_END);
  write_all(fd, text);
}

}  // namespace

void log_fault(int device, uint32_t sm) {
  const std::string path = env_text("KOVRA_KMSG");
  if (path.empty()) return;
  const std::vector<std::string> lines = fault_xid_lines(device, sm);
  // Returning before the open means that form "none" doesn't create the log.
  if (lines.empty()) return;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // Microseconds since boot, so that a reader adding /proc/stat's boot time gets the wall time.
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  long long usec = (static_cast<long long>(tv.tv_sec) - boot_seconds()) * 1000000LL + tv.tv_usec;
  const bool late = env_text("KOVRA_SIM_XID_LATE") == "1";
  std::string now, later;
  // usec grows by one per line, so the lines of a fault keep distinct, rising stamps even when
  // split between the two files.
  for (size_t i = 0; i < lines.size(); ++i) (late && i > 0 ? later : now) += std::to_string(usec++) + ";" + lines[i] + "\n";
  append_records(fd, now);
  if (!later.empty()) {
    // Appending lets several faults pile up before delivery. The log's lock is still held, so it
    // guards this file too.
    int held = ::open((path + ".late").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (held >= 0) {
      write_all(held, later);
      ::close(held);
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

void deliver_late_lines() {
  const std::string path = env_text("KOVRA_KMSG");
  if (path.empty() || ::access((path + ".late").c_str(), F_OK) != 0) return;  // nothing held back
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  // Opened only under the lock: if another process delivered first, the file is gone and nothing
  // is logged twice.
  int held = ::open((path + ".late").c_str(), O_RDONLY | O_CLOEXEC);
  if (held >= 0) {
    const std::string stamped = read_all(held);
    ::close(held);
    ::unlink((path + ".late").c_str());
    // The records are numbered now but keep their original stamps, so they may follow records with
    // later times.
    append_records(fd, stamped);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace sim
