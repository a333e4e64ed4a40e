#include "agent/web/gpu_cores.h"

#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>

#include "common/json_writer.h"
#include "common/text.h"

namespace {

std::string reset_file(const std::string& device) {
  return device == "gpu" ? "cores-reset.txt" : "cores-reset-" + device + ".txt";
}

double reset_time(const std::string& path) {
  std::string s;
  if (!read_file(path, s)) return 0;
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

double reset_mark_time(const std::string& dir, const std::string& device) {
  return reset_time(dir + "/" + reset_file(device));
}

std::deque<std::string> last_object_lines(const std::string& path, size_t keep) {
  std::deque<std::string> out;
  std::string s;
  if (!read_file(path, s)) return out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string::npos ? s.size() : nl;
    if (end - pos >= 3 && s[pos] == '{' && s[end - 1] == '}') {
      out.emplace_back(s, pos, end - pos);
      if (out.size() > keep) out.pop_front();
    }
    pos = end + 1;
  }
  return out;
}

std::string tester_data_dir() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/Library/Application Support/KovraGPU";
}

std::string gpu_cores_json(const std::string& dir) {
  std::string smmap;
  read_file(dir + "/smmap.txt", smmap);
  JsonWriter w;
  w.begin_object();
  w.kv("smmap", smmap);
  w.kv("reset", reset_time(dir + "/" + reset_file("gpu")));
  w.key("resets").begin_object();
  for (const char* d : {"cpu", "ram", "disk"}) w.kv(d, reset_time(dir + "/" + reset_file(d)));
  w.end();
  w.key("results").begin_array();
  for (const auto& l : last_object_lines(dir + "/results.jsonl", 300)) w.raw(l);
  w.end();
  w.key("incidents").begin_array();
  for (const auto& l : last_object_lines(dir + "/cores.jsonl", 5000)) w.raw(l);
  w.end();
  w.key("xid").begin_array().end();
  w.end();
  return w.text();
}

std::string reset_device(const std::string& query) {
  std::string dev = "gpu";
  for (const char* d : {"cpu", "ram", "disk"})
    if (query.find(std::string("dev=") + d) != std::string::npos) dev = d;
  return dev;
}

std::string write_reset_mark(const std::string& dir, const std::string& query) {
  std::string path = dir + "/" + reset_file(reset_device(query));
  // Replaced whole, so kovra-gpu never reads half a number.
  write_file_atomic(path, std::to_string(static_cast<long long>(std::time(nullptr))) + "\n");
  return path;
}
