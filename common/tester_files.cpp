#include "common/tester_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/json_valid.h"
#include "common/text.h"

std::string tester_data_dir() {
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? home : "/tmp";
  return base + "/Library/Application Support/KovraGPU";
}

std::string reset_file_path(const std::string& data_dir, const std::string& device_class) {
  if (device_class.empty() || device_class == "gpu") return data_dir + "/cores-reset.txt";
  return data_dir + "/cores-reset-" + device_class + ".txt";
}

double read_reset_time(const std::string& data_dir, const std::string& device_class) {
  std::string text;
  if (!read_file(reset_file_path(data_dir, device_class), text)) return 0;
  const double v = std::strtod(text.c_str(), nullptr);
  // "nan" or "inf" in the file would hide every incident or break the documents that print it.
  return std::isfinite(v) ? v : 0;
}

bool write_reset_time(const std::string& data_dir, const std::string& device_class, double unix_s) {
  if (device_class != "gpu" && device_class != "cpu" && device_class != "ram" && device_class != "disk") return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f\n", unix_s);
  return write_file_atomic(reset_file_path(data_dir, device_class), buf).empty();
}

std::string read_smmap_text(const std::string& data_dir) {
  std::string text;
  if (!read_file(data_dir + "/smmap.txt", text)) return "";
  return text;
}

std::vector<std::string> last_object_lines(const std::string& path, size_t n) {
  std::vector<std::string> out;
  std::string text;
  if (n == 0 || !read_file(path, text)) return out;
  // Walk back from the end so a long file costs only the lines kept.
  size_t end = text.size();
  while (end > 0 && out.size() < n) {
    size_t nl = text.rfind('\n', end - 1);
    size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string_view line(text.data() + start, end - start);
    if (line.size() >= 3 && line.front() == '{' && line.back() == '}' && json_object_valid(line))
      out.emplace_back(line);
    if (nl == std::string::npos) break;
    end = nl;
  }
  return {out.rbegin(), out.rend()};
}
