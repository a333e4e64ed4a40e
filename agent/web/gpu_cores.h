// kovra-gpu's per-core records as the agent shows them, and the reset marks it writes.
#pragma once
#include <deque>
#include <string>

// HOME + "/Library/Application Support/KovraGPU" (HOME unset gives "" in its place).
std::string tester_data_dir();

// The core-map document: smmap, reset, resets, results (last 300), incidents (last 5000), xid.
std::string gpu_cores_json(const std::string& data_dir);

// The last `keep` lines of the file that look like one JSON object each, oldest first.
std::deque<std::string> last_object_lines(const std::string& path, size_t keep);

// The reset mark of "gpu", "cpu", "ram" or "disk" in Unix seconds; 0 when none.
double reset_mark_time(const std::string& dir, const std::string& device);

// "gpu", or the device named by "dev=cpu" / "dev=ram" / "dev=disk" in the query.
std::string reset_device(const std::string& query);

// Writes the current time in whole seconds to the device's reset file. Returns the path.
std::string write_reset_mark(const std::string& data_dir, const std::string& query);
