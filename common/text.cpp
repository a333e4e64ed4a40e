#include "common/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (n == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

void append_valid_utf8(std::string& out, std::string_view s) {
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    out += "\xEF\xBF\xBD";
    plain = ++i;
  }
  out.append(s.substr(plain));
}

namespace {

bool read_fd(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool read_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  return read_fd(fd, out);
}

bool read_regular_file(const std::string& path, std::string& out) {
  out.clear();
  // O_NONBLOCK: a FIFO planted there cannot hold the reader before the check below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  return read_fd(fd, out);
}

bool read_regular_tail(const std::string& path, std::string& out, size_t max_bytes, bool* cut) {
  out.clear();
  if (cut) *cut = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  off_t from = 0;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) from = st.st_size - static_cast<off_t>(max_bytes);
  // Never more than the cap, even when the file grows while it is read.
  out.resize(max_bytes < static_cast<uint64_t>(st.st_size) ? max_bytes : static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  if (from > 0) {
    // The first line is only a piece of one.
    size_t nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
    if (cut) *cut = true;
  }
  return true;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "";
}

static std::string write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::strerror(errno);
    off += static_cast<size_t>(n);
  }
  return "";
}

std::string write_file_atomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  // Whatever sits at the ".tmp" name (a stale file, or a link planted to make us write
  // elsewhere) is removed, and the new file must be ours from its creation.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("cannot write ") + tmp + ": " + std::strerror(errno);
  std::string err = write_all(fd, data);
  if (err.empty() && ::fsync(fd) != 0) err = std::strerror(errno);
  ::close(fd);
  if (err.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) err = std::strerror(errno);
  if (!err.empty()) {
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + err;
  }
  return "";
}

int open_append_nofollow(const std::string& path) {
  // Read access too: the last byte is looked at before appending.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

std::string complete_last_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (st.st_size == 0) return "";
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1) return "";  // not readable: nothing to check
  return last == '\n' ? "" : write_all(fd, "\n");
}

std::string append_line(const std::string& path, std::string_view line) {
  int fd = open_append_nofollow(path);
  if (fd < 0) return std::string("cannot open ") + path + ": " + std::strerror(errno);
  std::string err = complete_last_line(fd);
  std::string buf(line);
  buf.push_back('\n');
  if (err.empty()) err = write_all(fd, buf);
  ::close(fd);
  return err;
}

namespace {

// The rule for a directory inside a shared one: it must be ours and a real directory.
std::string check_private_child(const std::string& parent, const std::string& dir) {
  struct stat ps {};
  if (::stat(parent.c_str(), &ps) != 0 || !(ps.st_mode & S_IWOTH)) return "";
  struct stat ds {};
  if (::lstat(dir.c_str(), &ds) != 0) return "";  // not there yet: we create it
  if (S_ISLNK(ds.st_mode)) return dir + " is a symbolic link in a shared directory; not used";
  if (!S_ISDIR(ds.st_mode)) return dir + " is not a directory";
  if (ds.st_uid != ::geteuid()) return dir + " belongs to another user; not used";
  return "";
}

}  // namespace

namespace {

std::string create_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return "empty directory path";
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    size_t slash = dir.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    std::string err = check_private_child(parent, dir);
    if (!err.empty()) return err;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
      int err_no = errno;
      struct stat st {};
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "cannot create " + dir + ": " + std::strerror(err_no);
    }
    err = check_private_child(parent, dir);  // it may have appeared between the check and mkdir
    if (!err.empty()) return err;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a directory";
  return "";
}

}  // namespace

std::string make_private_dirs(const std::string& path) { return create_dirs(path, 0700); }

std::string make_dirs(const std::string& path) { return create_dirs(path, 0755); }
