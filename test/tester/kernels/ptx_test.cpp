// The embedded PTX: identical to what the kernel sources generate, accepted by ptxas, and within
// the per-kernel shared-memory budgets with no spills.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/text.h"
#include "tester/base/child.h"
#include "tester/kernels/kernels_ptx.h"

namespace {

// One row per virtual architecture. `sm` is joined into the `.target` line, the committed file's
// name and the failure messages, `embedded` is the text compiled into the program, and `built` is
// the path of a file read or assembled at run time.
struct Target {
  const char* sm;
  const char* embedded;
  const char* built;
  const char* ptxas_arch;  // ptxas assembles the older virtual targets for sm_75
};

const Target kTargets[] = {
    {"52", kPtxSm52, KOVRA_PTX_BUILT_52, "sm_75"},
    {"70", kPtxSm70, KOVRA_PTX_BUILT_70, "sm_75"},
    {"80", kPtxSm80, KOVRA_PTX_BUILT_80, "sm_80"},
};

// The number that ends just before `phrase` in a line of ptxas -v, or -1 when the phrase is absent.
long number_before(const std::string& line, const std::string& phrase) {
  // Only the first occurrence counts, and the phrase has to begin with its leading space so that
  // the digits end exactly at `at`. In "0 stack, 1088 bytes smem" the search for " bytes smem"
  // stops after 1088, and walking back over four digits yields 1088.
  const size_t at = line.find(phrase);
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  // A phrase without a digit before it also gives -1, which keeps std::stol from throwing on an
  // empty string.
  return start == at ? -1 : std::stol(line.substr(start, at - start));
}

TEST(Ptx, EmbeddedTextIsTheBuiltFile) {
  for (const Target& t : kTargets) {
    std::string text;
    // An unreadable file ends the test here, because the checks below would only report an empty
    // text.
    ASSERT_TRUE(read_file(t.built, text)) << t.built;
    EXPECT_EQ(text, t.embedded) << "sm_" << t.sm;
    EXPECT_NE(text.find(std::string(".target sm_") + t.sm), std::string::npos);
    // The bracket after the name makes the match exact: ".entry kg_gemm(" is not found in ".entry
    // kg_gemm_async(".
    for (const char* entry : {"kg_smscan", "kg_fault", "kg_alu", "kg_smem", "kg_tex", "kg_fill", "kg_mem_write",
                              "kg_mem_check", "kg_perf_fp32", "kg_perf_fp64", "kg_perf_int32", "kg_perf_copy",
                              "kg_sgemm"})
      EXPECT_NE(text.find(std::string(".entry ") + entry + "("), std::string::npos) << entry << " sm_" << t.sm;
    // Tensor cores exist from compute capability 7 on.
    for (const char* entry : {"kg_perf_tensor", "kg_tensor", "kg_gemm"})
      EXPECT_EQ(text.find(std::string(".entry ") + entry + "(") != std::string::npos, std::string(t.sm) != "52")
          << entry << " sm_" << t.sm;
    // Asynchronous copies exist from compute capability 8 on.
    EXPECT_EQ(text.find(".entry kg_gemm_async(") != std::string::npos, std::string(t.sm) == "80") << "sm_" << t.sm;
  }
}

#if KOVRA_PTX_GENERATED
TEST(Ptx, CommittedTextMatchesGenerated) {
  for (const Target& t : kTargets) {
    const std::string committed_path = std::string(KOVRA_PTX_DIR) + "/kovra_sm" + t.sm + ".ptx";
    std::string committed;
    ASSERT_TRUE(read_file(committed_path, committed)) << committed_path;
    // The comparison is made inside EXPECT_TRUE, so a mismatch prints this message and not both
    // PTX texts.
    EXPECT_TRUE(committed == t.embedded) << committed_path << " is stale: copy " << t.built << " over it";
  }
}
#endif

TEST(Ptx, PtxasAcceptsEveryTargetWithinBudgets) {
  const std::string ptxas = KOVRA_PTXAS;
  if (ptxas.empty()) GTEST_SKIP() << "ptxas not found (CUDA toolkit not installed): the PTX was not assembled";
  // Shared memory per block allowed for each kernel, in bytes.
  const std::map<std::string, long> base_budget = {
      {"kg_alu", 1024 + 64}, {"kg_smem", 32768 + 64}, {"kg_tex", 64},       {"kg_smscan", 0},
      {"kg_fault", 0},       {"kg_fill", 0},          {"kg_mem_write", 0},  {"kg_mem_check", 0},
      {"kg_perf_fp32", 0},   {"kg_perf_fp64", 0},     {"kg_perf_int32", 0}, {"kg_perf_copy", 0},
      {"kg_sgemm", 16384 + 64}};
  const std::string entry_mark = "Compiling entry function '";
  for (const Target& t : kTargets) {
    // A fresh copy for each target keeps the additions below out of the base table. A kernel
    // listed for a target that lacks it would fail the exactly-once check at the end.
    std::map<std::string, long> budget = base_budget;
    if (std::string(t.sm) != "52") {
      budget["kg_perf_tensor"] = 512;
      budget["kg_tensor"] = 4096 + 8192 + 64;
      budget["kg_gemm"] = 20480 + 17408 + 64;
    }
    if (std::string(t.sm) == "80") budget["kg_gemm_async"] = 20480 + 17408 + 64;
    std::string out;
    // The assembled output is thrown away. What matters is the exit code and the -v report in
    // `out`, which is parsed below and shown if ptxas fails.
    const int rc = run_capture({ptxas, "-v", "-arch=" + std::string(t.ptxas_arch), t.built, "-o", "/dev/null"}, out,
                               60000);
    ASSERT_EQ(rc, 0) << "sm_" << t.sm << ":\n" << out;
    // Carries over from line to line: the report names a kernel first, and the usage lines that
    // follow are charged to the last name read.
    std::string kernel;
    std::map<std::string, int> seen;
    size_t pos = 0;
    while (pos < out.size()) {
      const size_t nl = out.find('\n', pos);
      const std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // A last line without a newline moves `pos` to the end, so it is still parsed and the loop
      // stops.
      pos = nl == std::string::npos ? out.size() : nl + 1;
      const size_t entry = line.find(entry_mark);
      const long spill_stores = number_before(line, " bytes spill stores");
      const long smem = number_before(line, " bytes smem");
      if (entry != std::string::npos) {
        const size_t from = entry + entry_mark.size();
        kernel = line.substr(from, line.find('\'', from) - from);
        ++seen[kernel];
      } else if (spill_stores >= 0) {
        EXPECT_EQ(spill_stores, 0) << kernel << " spills on sm_" << t.sm;
        // A line with stores but no loads figure yields -1 and fails here too.
        EXPECT_EQ(number_before(line, " bytes spill loads"), 0) << kernel << " spills on sm_" << t.sm;
      } else if (smem >= 0 && budget.count(kernel)) {
        // Kernels without a row in the table are not limited; the count() test before this keeps
        // at() from throwing.
        EXPECT_LE(smem, budget.at(kernel)) << kernel << " on sm_" << t.sm;
      }
    }
    // Indexing `seen` creates a 0 for a kernel the report did not name, so a missing kernel fails
    // as 0 and a repeated one as 2.
    for (const auto& [name, limit] : budget) EXPECT_EQ(seen[name], 1) << name << " missing on sm_" << t.sm;
  }
}

}  // namespace
