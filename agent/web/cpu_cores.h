// The processor-cores view: every logical CPU with its on-line state and the tester's per-thread
// incidents, and taking a CPU off line or back.
#pragma once
#include <string>

#include "agent/platform/hw.h"

// {"cpus":[{"cpu","online","hotplug","can_offline","incidents","mismatches","crashes","last"}...],
//  "online","root","reset","incidents"} — incidents counted after the tester's CPU reset mark.
std::string cpu_cores_json(const hw::Env& env, const std::string& tester_dir);

// Acts on "cpu=N&on=0|1"; the error text, empty on success.
std::string cpu_block(const hw::Env& env, const std::string& query);
