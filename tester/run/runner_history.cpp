// Past runs from the journal files: the history list and one run's journal as a report.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "tester/run/runner.h"

namespace {

constexpr size_t kMaxHistory = 100;

}  // namespace

std::string Runner::history_json() const {
  namespace fs = std::filesystem;
  std::vector<JournalHead> runs;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir_ + "/runs", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // Journals are regular files; a link planted in runs/ is not a run.
    if (p.extension() != ".jsonl" || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    runs.push_back({p.stem().string(), "", ""});
  }
  std::sort(runs.begin(), runs.end(), [](const JournalHead& a, const JournalHead& b) { return a.id > b.id; });
  if (runs.size() > kMaxHistory) runs.resize(kMaxHistory);

  for (JournalHead& run : runs) {
    std::ifstream in(data_dir_ + "/runs/" + run.id + ".jsonl", std::ios::binary);
    std::string line;
    bool first = true;
    while (in && std::getline(in, line)) {
      if (first) {
        run.header = line;
        first = false;
      } else if (line.find("\"ev\":\"summary\"") != std::string::npos) {
        run.summary = line;
      }
    }
  }
  return history_document(runs);
}

bool Runner::report(const std::string& id, std::string& out) const {
  out.clear();
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  return read_regular_file(data_dir_ + "/runs/" + id + ".jsonl", out);
}
