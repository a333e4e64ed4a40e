/*
 * Reads small kernel text files and cuts them into numbers, lines and fields. One-shot reads go
 * through read_small, which read_text reduces to a trimmed first line for read_u64 and read_i64 to
 * parse. Text already in memory is consumed through string_views that point into the caller's
 * buffer, so that buffer must outlive them. KeptFile is the path for repeated reads: it holds on
 * to a descriptor only after on_kernel_fs has confirmed procfs or sysfs, and otherwise opens the
 * file anew.
 */
#include "agent/platform/sysfs.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/text.h"

namespace hw {

// The last piece may overshoot cap, so the text is cut back at the end. After a failed read out
// can still hold what came before the error, so callers must go by the return value.
bool read_small(const std::string& path, std::string& out, size_t cap) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  bool ok = true;
  while (out.size() < cap) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // sysfs attributes may refuse a read (EIO, EACCES)
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.size() > cap) out.resize(cap);
  return ok;
}

std::string read_text(const std::string& path) {
  std::string s;
  if (!read_small(path, s, 4096)) return "";
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return trim(s);
}

// A leading digit is required because strtoull would accept "-1" and wrap it to a huge value. Text
// after the digits is ignored, and v is untouched on failure.
bool parse_u64(const std::string& s, uint64_t& v) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  v = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}

bool parse_i64(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str()) return false;
  v = x;
  return true;
}

bool read_u64(const std::string& path, uint64_t& v) { return parse_u64(read_text(path), v); }

bool read_i64(const std::string& path, int64_t& v) { return parse_i64(read_text(path), v); }

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Digit runs are compared as numbers without converting them: once leading zeros are gone, the
// longer run is the larger number, so no run is too long. "cpu01" and "cpu1" rank as equal.
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
    if (da && db) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] >= '0' && a[i2] <= '9') ++i2;
      while (j2 < b.size() && b[j2] >= '0' && b[j2] <= '9') ++j2;
      std::string_view na(a.data() + i, i2 - i), nb(b.data() + j, j2 - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = i2;
      j = j2;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // Equal so far, so the name with less left comes first: "cpu" before "cpu0".
  return a.size() - i < b.size() - j;
}

// A directory that cannot be opened gives an empty list, just as an empty one does. The sort is
// needed because readdir promises no order.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), natural_less);
  return names;
}

uint64_t take_u64(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    ++i;
  }
  s.remove_prefix(i);
  return v;
}

// A last line without a line feed still counts, and a closing line feed adds no empty line:
// "a\nb\n" gives a and b.
bool next_line(std::string_view& s, std::string_view& line) {
  if (s.empty()) return false;
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) {
    line = s;
    s = {};
  } else {
    line = s.substr(0, nl);
    s.remove_prefix(nl + 1);
  }
  return true;
}

std::string_view field_after(std::string_view text, std::string_view key) {
  std::string_view rest = text, line;
  while (next_line(rest, line)) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) continue;
    size_t i = key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Only blanks may stand between key and colon, so the key "Vm" does not match a "VmRSS:" line.
    if (i >= line.size() || line[i] != ':') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t e = line.size();
    while (e > i && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    return line.substr(i, e - i);
  }
  return {};
}

std::vector<int32_t> parse_cpu_list(std::string_view s) {
  std::vector<int32_t> out;
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    std::string_view p = part;
    uint64_t a = take_u64(p), b = a;
    if (!p.empty() && p[0] == '-') {
      p.remove_prefix(1);
      b = take_u64(p);
    }
    // The limits keep a range such as "0-4000000000" from filling memory: numbers stay below 65536
    // and so does the work. A reversed range adds nothing.
    for (uint64_t c = a; c <= b && c < 65536 && out.size() < 65536; ++c) out.push_back(static_cast<int32_t>(c));
  }
  return out;
}

long suffix_number(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    v = v * 10 + (name[i] - '0');
    // Checked after each digit, so the next multiplication by ten still fits a 32-bit long.
    if (v > 100000000) return -1;
  }
  return v;
}

}  // namespace hw

#include <sys/vfs.h>
#include <time.h>

namespace hw {

namespace {
constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

// Reads from offset 0 until end of file or `cap`; -1 on a read error.
ssize_t pread_all(int fd, std::string& out, size_t cap) {
  out.clear();
  char buf[8192];
  // pread leaves the descriptor's own position alone, so a kept descriptor starts again at 0 on
  // each call.
  off_t off = 0;
  while (out.size() < cap) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  if (out.size() > cap) out.resize(cap);
  return static_cast<ssize_t>(out.size());
}
}  // namespace

bool on_kernel_fs(int fd) {
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return false;
  return static_cast<long>(sf.f_type) == kProcMagic || static_cast<long>(sf.f_type) == kSysfsMagic;
}

KeptFile::~KeptFile() { close_fd(); }

// The source must give up its descriptor, or both destructors would close the same number.
KeptFile::KeptFile(KeptFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }

KeptFile& KeptFile::operator=(KeptFile&& o) noexcept {
  if (this != &o) {
    close_fd();
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void KeptFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

static double monotonic_s() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// When the kept descriptor fails, the path is opened again within the same call, so a file that
// came back is read at once. The waiting time applies only to paths found absent from a kernel
// directory.
bool KeptFile::read(std::string& out, size_t cap) {
  if (fd_ >= 0) {
    if (pread_all(fd_, out, cap) >= 0) return true;
    close_fd();  // the device went away (ENODEV) or the process ended (ESRCH)
  }
  out.clear();
  if (missing_until_ > 0 && monotonic_s() < missing_until_) return false;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      // Judge by the nearest directory that exists (cpufreq/ itself is absent without a driver).
      std::string dir = path_;
      // Walks up one component at a time: for /sys/a/b/c with b missing, /sys/a/b fails and /sys/a
      // opens. An error other than ENOENT ends the walk without a verdict, and the next read tries
      // the file again.
      int dfd = -1;
      while (dfd < 0) {
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
        dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 && errno != ENOENT) break;
      }
      if (dfd >= 0) {
        if (on_kernel_fs(dfd)) missing_until_ = monotonic_s() + 60;
        ::close(dfd);
      }
    }
    return false;
  }
  missing_until_ = 0;
  bool ok = pread_all(fd, out, cap) >= 0;
  // From here fd_ owns the descriptor; in the other case it is closed before returning.
  if (ok && on_kernel_fs(fd)) fd_ = fd;
  else ::close(fd);
  return ok;
}

}  // namespace hw
