#include "common/text.h"

#include <cerrno>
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

void make_dirs(const std::string& path) { (void)create_dirs(path, 0755); }
