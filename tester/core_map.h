// The SM core map (driver location -> SM index), the per-class reset files and the cores document.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using SmMap = std::map<std::string, int32_t>;  // location key -> SM index

// Location key "GPC<g>/T1_<2*TPC+SM>" named by a driver text; "" when it names none.
std::string location_key(std::string_view text);
// "GPC3/T1_3" -> "GPC3 / TPC1 / SM1"; a key without "/T1_" is returned unchanged.
std::string location_display(const std::string& key);

// smmap.txt content: "<sm index> <driver text>" per line; "#" comments and empty lines ignored.
SmMap parse_smmap(std::string_view text);
SmMap load_smmap(const std::string& data_dir);

// cores-reset.txt for "gpu" and "", cores-reset-<class>.txt otherwise.
std::string reset_file_path(const std::string& data_dir, const std::string& device_class);
// Unix seconds of the class's last reset; 0 when the file is missing or empty.
double read_reset_time(const std::string& data_dir, const std::string& device_class);
// Writes "%.3f\n" for "gpu", "cpu", "ram" or "disk"; false for any other class or a failed write.
bool write_reset_time(const std::string& data_dir, const std::string& device_class, double unix_s);

// Every non-empty "ts" of cores.jsonl; lines that are not JSON are skipped.
std::set<std::string> load_seen_ts(const std::string& data_dir);
// The last `n` lines of a JSON-lines file that are at least 3 bytes, start with "{" and end with "}".
std::vector<std::string> last_object_lines(const std::string& path, size_t n);
// {"map":{...},"reset":..,"resets":{...},"incidents":[...],"results":[...]} for the web pages.
// `map` is a copy the caller took under its files lock; the files are read unlocked.
std::string cores_document(const std::string& data_dir, const SmMap& map);

