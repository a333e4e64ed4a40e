/*
 * Keeps reset times and reads the tester's text and JSON-lines files, each read capped in bytes.
 * The data directory is passed in, and an empty one yields 0, empty text or false without touching
 * a file. Reading and writing a reset time share reset_file_path(), so both reach the same file
 * for a class.
 */
#include "common/tester_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/json_valid.h"
#include "common/text.h"

namespace {

constexpr size_t kSmallFileBytes = 4096;          // a reset time
constexpr size_t kSmmapBytes = 1u << 20;          // a line per SM
constexpr size_t kRecordsBytes = 16u << 20;       // the newest records of a JSON-lines file

}  // namespace

std::string tester_data_dir() {
  std::string home = home_dir();
  if (home.empty()) return "";
  return home + "/Library/Application Support/KovraGPU";
}

std::string reset_file_path(const std::string& data_dir, const std::string& device_class) {
  if (device_class.empty() || device_class == "gpu") return data_dir + "/cores-reset.txt";
  return data_dir + "/cores-reset-" + device_class + ".txt";
}

double read_reset_time(const std::string& data_dir, const std::string& device_class) {
  std::string text;
  if (data_dir.empty() || !read_regular_tail(reset_file_path(data_dir, device_class), text, kSmallFileBytes)) return 0;
  // Text that does not start with a number also gives 0.
  const double v = std::strtod(text.c_str(), nullptr);
  // "nan" or "inf" in the file would hide every incident or break the documents that print it.
  return std::isfinite(v) ? v : 0;
}

bool write_reset_time(const std::string& data_dir, const std::string& device_class, double unix_s) {
  if (data_dir.empty()) return false;
  // The class becomes part of a file name, so only these four are written; the empty class, which
  // reading accepts as "gpu", is refused here.
  if (device_class != "gpu" && device_class != "cpu" && device_class != "ram" && device_class != "disk") return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f\n", unix_s);
  return write_file_atomic(reset_file_path(data_dir, device_class), buf).empty();
}

std::string read_smmap_text(const std::string& data_dir) {
  std::string text;
  bool cut = false;
  // A cut file has lost its first lines, so it counts as missing rather than giving a partial map.
  if (data_dir.empty() || !read_regular_tail(data_dir + "/smmap.txt", text, kSmmapBytes, &cut) || cut) return "";
  return text;
}

std::vector<std::string> last_object_lines(const std::string& path, size_t n) {
  std::vector<std::string> out;
  std::string text;
  if (n == 0 || path.front() != '/' || !read_regular_tail(path, text, kRecordsBytes)) return out;
  // Walk back from the end so a long file costs only the lines kept.
  size_t end = text.size();
  // n counts the lines kept, not those looked at. For "{"a":1}\n" (8 bytes) the first pass sees an
  // empty line after the line feed and skips it; the second, with end at 7, keeps the object.
  while (end > 0 && out.size() < n) {
    size_t nl = text.rfind('\n', end - 1);
    size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string_view line(text.data() + start, end - start);
    if (line.size() >= 3 && line.front() == '{' && line.back() == '}' && json_object_valid(line))
      out.emplace_back(line);
    if (nl == std::string::npos) break;
    end = nl;
  }
  // Lines were gathered newest first, so they are turned round.
  return {out.rbegin(), out.rend()};
}
