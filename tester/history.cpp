// Past runs from the journal files: the history list and one run's journal as a report.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "tester/runner.h"

namespace {

constexpr size_t kMaxHistory = 100;

struct JournalFile {
  std::string stem;
  std::string path;
};

}  // namespace

std::string Runner::history_json() const {
  namespace fs = std::filesystem;
  std::vector<JournalFile> files;
  std::error_code ec;
  // Errors go to `ec` instead of throwing: a missing folder gives an empty list, and a failure
  // midway ends the scan with the files found so far.
  for (fs::directory_iterator it(data_dir + "/runs", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".jsonl") continue;
    files.push_back({p.stem().string(), p.string()});
  }
  // Sorting is by name in descending order, not by file time, and the cut comes before any file is
  // opened, so at most 100 journals are read.
  std::sort(files.begin(), files.end(), [](const JournalFile& a, const JournalFile& b) { return a.stem > b.stem; });
  if (files.size() > kMaxHistory) files.resize(kMaxHistory);

  JsonWriter w;
  w.begin_array();
  for (const JournalFile& f : files) {
    std::string header, summary, line;
    std::ifstream in(f.path, std::ios::binary);
    bool first = true;
    while (in && std::getline(in, line)) {
      // The first line is the header whatever it holds; among later summary lines the last one
      // wins.
      if (first) {
        header = line;
        first = false;
      } else if (line.find("\"ev\":\"summary\"") != std::string::npos) {
        summary = line;
      }
    }
    std::string gpu_name;
    // Searching from the "gpu" object on keeps a "name" earlier in the header from being taken for
    // the card's.
    size_t g = header.find("\"gpu\":{");
    if (g != std::string::npos) gpu_name = json_string(std::string_view(header).substr(g), "name");
    // A journal without a summary line is listed as "incomplete" with duration 0.
    w.begin_object()
        .kv("id", f.stem)
        .kv("preset", json_string(header, "preset"))
        .kv("gpu", gpu_name)
        .kv("started", json_number(header, "started", 0))
        .kv("verdict", summary.empty() ? std::string("incomplete") : json_string(summary, "verdict"))
        .kv("duration", json_number(summary, "duration", 0))
        .kv("host", json_string(header, "host"))
        .end();
  }
  w.end();
  return w.text();
}

bool Runner::report(const std::string& id, std::string& out) const {
  out.clear();
  if (id.empty() || id.size() > 40) return false;
  // Only digits and hyphens may enter the path, so "../x" is refused and no id can name another
  // folder.
  for (char c : id)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  return read_file(data_dir + "/runs/" + id + ".jsonl", out);
}
