// The files kovra-gpu keeps in its data directory, as both programs read them: the directory itself,
// the per-class reset files, smmap.txt, and the JSON-lines records (cores.jsonl, results.jsonl).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The home folder (HOME, else the password database's) + "/Library/Application Support/KovraGPU";
// "" when there is no home folder at all: a shared place such as /tmp is never used instead.
std::string tester_data_dir();

// cores-reset.txt for "gpu" and "", cores-reset-<class>.txt otherwise.
std::string reset_file_path(const std::string& data_dir, const std::string& device_class);
// Unix seconds of the class's last reset; 0 when the file is missing, empty or not a finite number.
double read_reset_time(const std::string& data_dir, const std::string& device_class);
// Writes "%.3f\n" for "gpu", "cpu", "ram" or "disk"; false for any other class or a failed write.
bool write_reset_time(const std::string& data_dir, const std::string& device_class, double unix_s);

// Every read below takes regular files only, never through a link, without blocking and with a
// size cap: the folder may belong to the other program's user, or be a shared place.

// The text of smmap.txt ("<sm index> <driver text>" per line); "" when missing.
std::string read_smmap_text(const std::string& data_dir);

// The last `n` lines of a JSON-lines file that are whole JSON objects, oldest first. Torn appends and
// hand-edited lines are skipped, so the lines can be embedded in a document as they stand.
std::vector<std::string> last_object_lines(const std::string& path, size_t n);
// How much of the core files the pages are given: the newest incident lines of cores.jsonl and
// the newest result lines of results.jsonl.
inline constexpr size_t kIncidentLinesShown = 5000;
inline constexpr size_t kResultLinesShown = 300;
