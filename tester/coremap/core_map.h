// The SM core map (driver location -> SM index), the per-class reset files and the cores document.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/tester_files.h"

using SmMap = std::map<std::string, int32_t>;  // location key -> SM index

// Location key "GPC<g>/T1_<2*TPC+SM>" named by a driver text; "" when it names none.
std::string location_key(std::string_view text);
// "GPC3/T1_3" -> "GPC3 / TPC1 / SM1"; a key without "/T1_" is returned unchanged.
std::string location_display(const std::string& key);

// smmap.txt content: "<sm index> <driver text>" per line; "#" comments and empty lines ignored.
SmMap parse_smmap(std::string_view text);
SmMap load_smmap(const std::string& data_dir);

// Every non-empty "ts" of cores.jsonl; lines that are not JSON are skipped.
std::set<std::string> load_seen_ts(const std::string& data_dir);
// {"map":{...},"reset":..,"resets":{...},"incidents":[...],"results":[...]} for the web pages.
// `map` is a copy the caller took under its files lock; the files are read unlocked.
std::string cores_document(const std::string& data_dir, const SmMap& map);

