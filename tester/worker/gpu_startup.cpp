// Start-up of every graphics test: driver, device, context, kernel modules, then the dispatch.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/kernels/kernels_ptx.h"
#include "tester/kernels/ptx_params.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/worker.h"
#include "tester/worker/worker_tests.h"

namespace {

// Base kernels of the sm_52 module: a build whose PTX lacks one must not start.
const char* const kRequiredKernels[] = {"kg_smscan",     "kg_fault",     "kg_alu",  "kg_smem",
                                        "kg_mem_write",  "kg_mem_check", "kg_perf_fp32", "kg_perf_fp64",
                                        "kg_perf_int32", "kg_perf_copy", "kg_fill", "kg_tex", "kg_sgemm"};
// Optional kernels: if one is absent from its module, it is left unregistered and start-up
// continues.
const char* const kTensorKernels[] = {"kg_tensor", "kg_perf_tensor", "kg_gemm"};

// Stores the function handle and, from the parsed PTX, the sizes of its parameters. Without a
// matching entry only the handle is registered here.
void add_kernel(Cuda& c, cu::Function fn, const char* name, const std::vector<PtxEntry>& entries) {
  c.kernels[name] = fn;
  for (const PtxEntry& e : entries)
    if (e.name == name) c.kernel_params[name] = e.param_sizes;
}

void add_optional(Cuda& c, cu::Module mod, const char* name, const std::vector<PtxEntry>& entries) {
  cu::Function fn = nullptr;
  if (c.get_function(&fn, mod, name) == cu::kSuccess && fn) add_kernel(c, fn, name, entries);
}

bool start_up(Cuda& c, const TestArgs& a) {
  // load writes its message straight into last_error, which gpu_test prints when start-up fails.
  if (!c.load(c.last_error)) return false;
  int count = 0;
  if (!c.check(c.device_count(&count), "device count")) return false;
  if (a.device < 0 || a.device >= count) {
    c.last_error = "no CUDA device " + std::to_string(a.device);
    return false;
  }
  cu::Device dev = 0;
  if (!c.check(c.device_get(&dev, a.device), "device")) return false;
  int v = 0;
  c.device_attribute(&v, cu::kAttrMultiprocessorCount, dev);
  // A count of 0 is allowed: the tests size their grids and buffers with at least 1.
  c.sm_count = v > 0 ? static_cast<uint32_t>(v) : 0;
  c.device_attribute(&c.cc_major, cu::kAttrComputeCapabilityMajor, dev);
  c.device_attribute(&c.cc_minor, cu::kAttrComputeCapabilityMinor, dev);
  // Must come before the module loads, which need a current CUDA context.
  if (!c.check(c.ctx_create(&c.context, cu::kCtxMapHost, dev), "create context")) return false;

  std::vector<char> log(8192, 0);
  cu::JitOption options[2] = {cu::kJitErrorLogBuffer, cu::kJitErrorLogBufferSize};
  // The CUDA JIT interface takes the log size as a number stored in the pointer slot, not as a
  // pointer to it.
  void* values[2] = {log.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(log.size()))};
  if (c.module_load(&c.module_sm52, kPtxSm52, 2, options, values) != cu::kSuccess) {
    // Ends the text even if the log filled the whole buffer, since it is read as a C string below.
    log.back() = 0;
    c.last_error = std::string("PTX load failed (driver too old?): ") + log.data();
    return false;
  }
  const std::vector<PtxEntry> base = ptx_entries(kPtxSm52);
  for (const char* name : kRequiredKernels) {
    cu::Function fn = nullptr;
    if (!c.check(c.get_function(&fn, c.module_sm52, name), name)) return false;
    add_kernel(c, fn, name, base);
  }
  // A failed load is no error: the tensor kernels stay unregistered, and the consistency and
  // isolation tests then report them as not supported.
  if (c.cc_major >= 7 && c.module_load(&c.module_sm70, kPtxSm70, 0, nullptr, nullptr) == cu::kSuccess) {
    const std::vector<PtxEntry> tensor = ptx_entries(kPtxSm70);
    for (const char* name : kTensorKernels) add_optional(c, c.module_sm70, name, tensor);
  }
  if (c.cc_major >= 8 && c.module_load(&c.module_sm80, kPtxSm80, 0, nullptr, nullptr) == cu::kSuccess)
    add_optional(c, c.module_sm80, "kg_gemm_async", ptx_entries(kPtxSm80));
  return true;
}

}  // namespace

// Returns 2 if start-up fails or the test is unknown. After a test has run it does not return but
// ends the process with status 0.
int gpu_test(const TestArgs& a) {
  Cuda c;
  if (!start_up(c, a)) {
    emit_error(c.last_error);
    return 2;
  }
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kStart)
      .kv("test", a.test)
      .kv("sms", c.sm_count)
      .kv("cc", std::to_string(c.cc_major) + "." + std::to_string(c.cc_minor))
      .end();
  emit_line(w);

  const WorkerTest* test = find_worker_test(a.test);
  // The family is checked before the call through gpu, because the table also finds tests that are
  // not GPU tests.
  if (!test || test->family != TestFamily::gpu) {
    emit_error("unknown test " + a.test);
    return 2;
  }
  test->gpu(c, a);
  JsonWriter end;
  end.begin_object().kv("ev", ev::kEnd).end();
  emit_line(end);
  // _exit skips the stdio flush as well as the destructors, including that of c, so buffered event
  // lines would be lost without this.
  std::fflush(stdout);
  _exit(0);
}
