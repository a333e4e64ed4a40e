// kovra-gpu's per-core records as the agent shows them, and the reset marks it writes.
#pragma once
#include <string>

// The core-map document: smmap, reset, resets, results (last 300), incidents (last 5000), xid.
std::string gpu_cores_json(const std::string& data_dir);

// "gpu", or the device named by "dev=cpu" / "dev=ram" / "dev=disk" in the query.
std::string reset_device(const std::string& query);

// Writes the current time in whole seconds to the device's reset file. Returns the path.
std::string write_reset_mark(const std::string& data_dir, const std::string& query);
