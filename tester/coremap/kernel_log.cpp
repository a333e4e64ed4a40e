/*
 * Fetches kernel messages from journalctl or /dev/kmsg and brings both to the same "<unix seconds>
 * <text>" form. read_kernel_log tries the journal first and turns to kmsg only when the journal is
 * disabled or its command fails. The caller's cursor carries the progress between calls: a time
 * for the journal, a sequence number for kmsg. journal_lines and kmsg_lines do the parsing on
 * plain text, apart from any device or process.
 */
#include "tester/coremap/kernel_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "tester/base/child.h"

namespace {

constexpr size_t kKmsgMaxBytes = 8u << 20;
constexpr int kJournalTimeoutMs = 10000;

std::string under_root(const std::string& root, const char* path) {
  // An empty root means the real one. A trailing slash is dropped: "/tmp/r/" with "/proc/stat"
  // gives "/tmp/r/proc/stat".
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

std::string kmsg_path(const KernelLogSource& src) {
  return src.kmsg.empty() ? under_root(src.root, "/dev/kmsg") : src.kmsg;
}

// Everything /dev/kmsg holds now: each read returns one record; a regular file (a test fixture) comes in chunks.
std::string read_kmsg(const std::string& path) {
  std::string raw;
  // Without O_NONBLOCK a read of /dev/kmsg would wait for the next message after the last record
  // instead of returning EAGAIN.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return raw;
  char buf[8192];
  // The cap is tested before each read, so the result can exceed it by up to one buffer and a line
  // feed.
  while (raw.size() < kKmsgMaxBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      raw.append(buf, static_cast<size_t>(n));
      if (raw.back() != '\n') raw.push_back('\n');
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) continue;  // records were overwritten under us; the next read goes on
    break;                                  // end of file, nothing more (EAGAIN) or an error
  }
  ::close(fd);
  return raw;
}

}  // namespace

std::vector<std::string> journal_lines(std::string_view output, double after) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) break;  // an unterminated tail may be cut off
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    const std::string ts(line.substr(0, line.find(' ')));
    // A stamp equal to `after` counts as already returned. This matters because `--since` includes
    // its own moment, so journalctl prints the newest known line again.
    if (std::strtod(ts.c_str(), nullptr) <= after) continue;
    out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> kmsg_lines(std::string_view raw, double boot, uint64_t& next_seq) {
  std::vector<std::string> out;
  const unsigned long long boot_s = boot > 0 ? static_cast<unsigned long long>(boot) : 0;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    start = end + 1;
    // Continuation lines (" KEY=value") carry device properties, not messages.
    if (line.empty() || line[0] == ' ') continue;
    const size_t semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    const std::string head(line.substr(0, semi));
    const size_t c1 = head.find(',');
    // Passes a missing first comma on as a missing second one; npos + 1 would wrap to 0 and search
    // from the start.
    const size_t c2 = c1 == std::string::npos ? c1 : head.find(',', c1 + 1);
    if (c2 == std::string::npos) continue;
    char* e1 = nullptr;
    char* e2 = nullptr;
    const unsigned long long seq = std::strtoull(head.c_str() + c1 + 1, &e1, 10);
    const unsigned long long usec = std::strtoull(head.c_str() + c2 + 1, &e2, 10);
    if (e1 == head.c_str() + c1 + 1 || e2 == head.c_str() + c2 + 1) continue;
    if (seq < next_seq) continue;
    // Moves on with each accepted record, so reading the same buffer again yields nothing: after
    // records 5 and 6 it stands at 7.
    next_seq = seq + 1;
    // Whole seconds and microseconds kept apart, so the same record always gives the same text.
    char stamp[48];
    // With boot 1700000000 and usec 5000123 the stamp is "1700000005.000123 ". The text must be
    // repeatable because it becomes part of the incident's de-duplication key.
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", boot_s + usec / 1000000, usec % 1000000);
    out.push_back(stamp + std::string(line.substr(semi + 1)));
  }
  return out;
}

double boot_time(const std::string& root) {
  std::string text;
  if (!read_file(under_root(root, "/proc/stat"), text)) return 0;
  // The leading line feed ties the match to the start of a line; a "btime" on the very first line
  // has none and is tested separately.
  size_t at = text.find("\nbtime ");
  if (at == std::string::npos) return text.rfind("btime ", 0) == 0 ? std::strtod(text.c_str() + 6, nullptr) : 0;
  return std::strtod(text.c_str() + at + 7, nullptr);
}

KernelLogSource kernel_log_source_from_env() {
  KernelLogSource src;
  const char* file = std::getenv("KOVRA_KMSG");
  if (file && *file) {
    // An empty program name makes both kernel_log_access and read_kernel_log leave the journal
    // out. A variable set to an empty value counts as unset.
    src.journalctl.clear();
    src.kmsg = file;
  }
  return src;
}

std::string kernel_log_access(const KernelLogSource& src) {
  if (!src.journalctl.empty()) {
    std::string out;
    const std::vector<std::string> argv = {src.journalctl, "-k", "-q", "--no-pager", "-o", "short-unix", "-b", "-n", "1"};
    // A booted kernel has always logged something; nothing means the journal is not ours to read.
    if (run_capture(argv, out, kJournalTimeoutMs) == 0 && !journal_lines(out, 0).empty()) return "";
  }
  int fd = ::open(kmsg_path(src).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  const int e = errno;
  if (e == ENOENT && !src.kmsg.empty()) return "";  // a log file nothing has written to yet
  if (e == EACCES || e == EPERM)
    return "the kernel log cannot be read: run as root or as a member of the systemd-journal group";
  return std::string("the kernel log cannot be read: ") + std::strerror(e);
}

std::vector<std::string> read_kernel_log(KernelLogCursor& cur, const KernelLogSource& src) {
  if (!src.journalctl.empty()) {
    std::vector<std::string> argv = {src.journalctl, "-k", "-q", "--no-pager", "-o", "short-unix"};
    if (cur.since <= 0) {
      // First import: the newest lines of this boot, so the capture limit keeps the recent ones.
      argv.insert(argv.end(), {"-b", "-n", "400"});
    } else {
      char since[64];
      // The "@" marks Unix seconds for journalctl, and six decimals keep the cursor's
      // microseconds.
      std::snprintf(since, sizeof since, "@%.6f", cur.since);
      argv.push_back("--since");
      argv.push_back(since);
    }
    std::string out;
    // A successful command with no new lines still returns here; an empty answer is no reason to
    // read kmsg.
    if (run_capture(argv, out, kJournalTimeoutMs) == 0) {
      auto lines = journal_lines(out, cur.since);
      for (const auto& l : lines) {
        const double t = std::strtod(l.c_str(), nullptr);
        // Takes the maximum and not the last stamp, since the wall clock may step back between
        // lines.
        if (t > cur.since) cur.since = t;
      }
      return lines;
    }
  }
  const std::string raw = read_kmsg(kmsg_path(src));
  if (raw.empty()) return {};
  auto lines = kmsg_lines(raw, boot_time(src.root), cur.next_seq);
  for (const auto& l : lines) {
    const double t = std::strtod(l.c_str(), nullptr);
    // The kmsg path moves `since` too, so if the journal answers next time it is asked only for
    // lines after these.
    if (t > cur.since) cur.since = t;
  }
  return lines;
}
