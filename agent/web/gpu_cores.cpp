/*
 * Builds the core-map document from the files in the tester's data directory and writes the reset
 * marks that the same document reports back. A mark is a small file per device holding a time;
 * writing one leaves the recorded result and incident lines in place.
 */
#include "agent/web/gpu_cores.h"

#include <ctime>

#include "common/http_text.h"
#include "common/json_writer.h"
#include "common/tester_files.h"
#include "common/text.h"

std::string gpu_cores_json(const std::string& dir) {
  JsonWriter w;
  w.begin_object();
  w.kv("smmap", read_smmap_text(dir));
  // The GPU's mark has its own key; the other three devices are grouped under "resets".
  w.kv("reset", read_reset_time(dir, "gpu"));
  w.key("resets").begin_object();
  for (const char* d : {"cpu", "ram", "disk"}) w.kv(d, read_reset_time(dir, d));
  w.end();
  w.key("results").begin_array();
  // Each stored line is already a JSON object, so it goes in as it is instead of as a quoted
  // string.
  for (const auto& l : last_object_lines(dir + "/results.jsonl", kResultLinesShown)) w.raw(l);
  w.end();
  w.key("incidents").begin_array();
  for (const auto& l : last_object_lines(dir + "/cores.jsonl", kIncidentLinesShown)) w.raw(l);
  w.end();
  w.key("xid").begin_array().end();
  w.end();
  return w.text();
}

// The query's text is never passed on unless it equals one of the three names, so the reset file's
// path is built from four fixed words only: dev=ram gives "ram", while a missing or unknown dev
// gives "gpu".
std::string reset_device(const std::string& query) {
  std::string dev = query_param(query, "dev", false).value_or("");
  return dev == "cpu" || dev == "ram" || dev == "disk" ? dev : "gpu";
}

std::string write_reset_mark(const std::string& dir, const std::string& query) {
  std::string path = reset_file_path(dir, reset_device(query));
  // Whole seconds, replaced whole, so kovra-gpu never reads half a number.
  write_file_atomic(path, std::to_string(static_cast<long long>(std::time(nullptr))) + "\n");
  return path;
}
