// Event lines the Runner writes into a run itself, beside what the workers write.
#pragma once
#include <string>

// A step, or part of one, the run passes over and why; `detail` is left out when null.
std::string skip_record(const std::string& why, const char* detail = nullptr);
