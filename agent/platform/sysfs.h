// Small, allocation-light readers for /proc and /sys files (internal to the probes).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// Whole small file (at most `cap` bytes); false when it cannot be opened.
bool read_small(const std::string& path, std::string& out, size_t cap = 1 << 20);
// First line of a file, trimmed; empty when unreadable.
std::string read_text(const std::string& path);
bool read_u64(const std::string& path, uint64_t& v);
// A trimmed text that starts with a number: its value; false otherwise.
bool parse_u64(const std::string& s, uint64_t& v);
bool parse_i64(const std::string& s, int64_t& v);
bool read_i64(const std::string& path, int64_t& v);
bool path_exists(const std::string& path);
// Entry names of a directory without "." and "..", in natural order (hwmon2 before hwmon10).
std::vector<std::string> list_dir(const std::string& path);
bool natural_less(const std::string& a, const std::string& b);

// Leading unsigned decimal number of s (0 when none), advancing past it and the spaces before it.
uint64_t take_u64(std::string_view& s);
// Splits off the next line (without its line feed).
bool next_line(std::string_view& s, std::string_view& line);
// "Key:   value unit" lines: the value text for `key`, empty view when absent.
std::string_view field_after(std::string_view text, std::string_view key);
// Processor list files ("0-3,8,10-11") as CPU numbers.
std::vector<int32_t> parse_cpu_list(std::string_view s);
// Name followed by digits only ("cpu12", "hwmon3"): the number, or -1.
long suffix_number(std::string_view name, std::string_view prefix);

}  // namespace hw

namespace hw {

// A file read every sample. On procfs and sysfs, where every read from offset 0 makes a fresh answer,
// the descriptor stays open between reads (no path walk, no open and close per sample); elsewhere (a
// fixture tree whose files are replaced by rename) it is opened for each read. A file missing from a
// kernel directory (no cpufreq, no boost switch) is looked for again only once a minute.
class KeptFile {
 public:
  KeptFile() = default;
  explicit KeptFile(std::string path) : path_(std::move(path)) {}
  ~KeptFile();
  KeptFile(KeptFile&& o) noexcept;
  KeptFile& operator=(KeptFile&& o) noexcept;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // The whole file (at most `cap` bytes); false when it cannot be opened or read.
  bool read(std::string& out, size_t cap = 1 << 20);
  const std::string& path() const { return path_; }
  bool kept() const { return fd_ >= 0; }

 private:
  void close_fd();
  std::string path_;
  int fd_ = -1;
  double missing_until_ = 0;  // a kernel file found absent is not looked for again before this
};

// True when the descriptor lies on procfs or sysfs.
bool on_kernel_fs(int fd);

}  // namespace hw
