/*
 * Maps test names to the functions that run them, through one constant table. Small adapters give
 * the table's entries a uniform signature and pick out of the arguments what each test takes.
 * Lookup returns a table row, and the family lookup builds on it to choose a start-up even for
 * names that have no row.
 */
#include "tester/worker/worker_tests.h"

#include "common/text.h"
#include "tester/worker/system/cpu_stress.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/system/disk_test.h"
#include "tester/worker/gpu/pcie_perf.h"
#include "tester/worker/system/ram_test.h"
#include "tester/worker/gpu/sm_tests.h"
#include "tester/worker/gpu/vram_test.h"
#include "tester/worker/worker.h"

namespace {

// Zero and negative counts become one pass; 5 stays 5.
int32_t at_least_one(int32_t passes) { return passes < 2 ? 1 : passes; }

void run_sms(Cuda& c, const TestArgs&) { sms_test(c); }
void run_consistency(Cuda& c, const TestArgs& a) { consistency_test(c, a.test, a.seed, a.seconds); }
// Drops the 8 characters of "isolate_", so "isolate_alu" runs as "alu".
void run_isolation(Cuda& c, const TestArgs& a) { isolation_test(c, a.test.substr(8), a.seed, a.sm, a.seconds); }
void run_fault(Cuda& c, const TestArgs& a) { fault_test(c, a.sm); }
void run_vram(Cuda& c, const TestArgs& a) { vram_test(c, at_least_one(a.passes), a.max_gb); }
void run_pcie(Cuda& c, const TestArgs& a) { pcie_test(c, at_least_one(a.passes)); }
void run_perf(Cuda& c, const TestArgs&) { perf_test(c); }

void run_cpu_multi(const TestArgs& a) { cpu_multi_test(a.test.substr(4), a.seed, a.seconds); }
// Drops the 11 characters of "cpu_single_": "cpu_single_gemm" becomes "gemm". The multi-core
// variant above drops only the 4 of "cpu_".
void run_cpu_single(const TestArgs& a) { cpu_single_test(a.test.substr(11), a.seed, a.sm, a.seconds); }
void run_ram(const TestArgs& a) { ram_test(at_least_one(a.passes), a.seed, a.max_gb); }
void run_disk(const TestArgs& a) { disk_test(a.path, a.label, a.max_gb); }

constexpr TestFamily G = TestFamily::gpu;
constexpr TestFamily S = TestFamily::system;

// A row's family must agree with which pointer is set: sys_test checks only the family before
// calling system, so a system row with null there would crash.
const WorkerTest kTests[] = {
    {"sms", false, G, run_sms, nullptr},
    {"alu", false, G, run_consistency, nullptr},
    {"smem", false, G, run_consistency, nullptr},
    {"tensor", false, G, run_consistency, nullptr},
    {"gemm", false, G, run_consistency, nullptr},
    {"gemma", false, G, run_consistency, nullptr},
    {"sgemm", false, G, run_consistency, nullptr},
    {"tex", false, G, run_consistency, nullptr},
    {"isolate_", true, G, run_isolation, nullptr},
    {"fault", false, G, run_fault, nullptr},
    {"vram", false, G, run_vram, nullptr},
    {"pcie", false, G, run_pcie, nullptr},
    {"perf", false, G, run_perf, nullptr},
    {"cpu_mix", false, S, nullptr, run_cpu_multi},
    {"cpu_gemm", false, S, nullptr, run_cpu_multi},
    {"cpu_single_mix", false, S, nullptr, run_cpu_single},
    {"cpu_single_gemm", false, S, nullptr, run_cpu_single},
    {"ram", false, S, nullptr, run_ram},
    {"disk", false, S, nullptr, run_disk},
};

}  // namespace

const WorkerTest* find_worker_test(const std::string& name) {
  // A prefix row needs at least one character after the prefix, so "isolate_" alone finds nothing;
  // other rows need an exact match. The returned pointer stays valid for the whole run.
  for (const WorkerTest& t : kTests)
    if (t.prefix ? starts_with(name, t.name) && name.size() > std::string(t.name).size() : name == t.name) return &t;
  return nullptr;
}

TestFamily worker_family(const std::string& name) {
  if (const WorkerTest* t = find_worker_test(name)) return t->family;
  return starts_with(name, "cpu_") ? TestFamily::system : TestFamily::gpu;
}
