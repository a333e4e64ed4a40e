// The SM tests run after the common graphics start-up: scan, consistency, isolation and fault.
#pragma once
#include <cstdint>
#include <string>

class Cuda;

// Kernel that a consistency test name runs, or empty for a name that is not one.
std::string sm_test_kernel(const std::string& test);
// Fills cuda.sm_ids with the SM numbers found; false with last_error set on failure.
bool sm_scan(Cuda& cuda);
// "sms": the scan and its event.
void sms_test(Cuda& cuda);
void consistency_test(Cuda& cuda, const std::string& test, uint32_t seed, double seconds);
void isolation_test(Cuda& cuda, const std::string& suffix, uint32_t seed, int32_t first_sm, double seconds);
void fault_test(Cuda& cuda, int32_t sm);
