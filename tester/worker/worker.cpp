/*
 * Turns the worker's argument list into options and hands control to one entry point: device info,
 * a graphics test or a system test. Parsing stops at the first rejected value, unknown option or
 * help request, and the dispatcher answers those before any test starts. Values are range-checked
 * while parsing, so a refusal names the option and quotes the text it was given.
 */
#include "tester/worker/worker.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/number_text.h"
#include "tester/base/emit.h"
#include "tester/worker/gpu/gpu_info.h"
#include "tester/worker/worker_tests.h"

const char* const kWorkerUsage =
    "kovra-gpu --worker: one test step, JSON lines on stdout\n"
    "  --info\n"
    "  --test sms|alu|smem|tex|tensor|gemm|gemma|sgemm|vram|pcie|perf|fault\n"
    "  --test cpu_mix|cpu_gemm|cpu_single_mix|cpu_single_gemm|ram|disk\n"
    "  --test isolate_alu|isolate_tensor|isolate_smem   one SM at a time\n"
    "  --device N --seconds S --passes N --max-gb G --seed N --from SM\n";

namespace {

// The option's value as a whole integer within [lo, hi]; otherwise the error says which option.
template <typename T>
bool int_value(const std::string& opt, const std::string& v, int64_t lo, int64_t hi, T& out, std::string& error) {
  int64_t n = 0;
  if (!whole_integer(v, n) || n < lo || n > hi) {
    error = opt + ": '" + v + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  // The range check comes first so that this narrowing cast cannot change the value; callers pass
  // limits that fit T. out stays untouched on failure.
  out = static_cast<T>(n);
  return true;
}

bool amount_value(const std::string& opt, const std::string& v, double& out, std::string& error) {
  double d = 0;
  if (!whole_double(v, d) || d < 0) {
    error = opt + ": '" + v + "' is not a number of 0 or more";
    return false;
  }
  out = d;
  return true;
}

}  // namespace

WorkerOptions parse_worker_args(const std::vector<std::string>& argv) {
  WorkerOptions o;
  TestArgs& a = o.args;
  constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& opt = argv[i];
    // Takes the following argument and moves i past it, even if it looks like an option: "--test
    // --info" sets the test name to "--info". At the end of the list it yields an empty string.
    auto next = [&]() -> std::string { return i + 1 < argv.size() ? argv[++i] : std::string(); };
    bool ok = true;
    if (opt == "--info") {
      o.info = true;
    } else if (opt == "--test") {
      a.test = next();
    } else if (opt == "--device") {
      const std::string v = next();
      ok = card_number(v, a.device);
      if (!ok) o.error = opt + ": '" + v + "' is not a card number";
    } else if (opt == "--seconds") {
      ok = amount_value(opt, next(), a.seconds, o.error);
    } else if (opt == "--seed") {
      ok = int_value(opt, next(), 0, std::numeric_limits<uint32_t>::max(), a.seed, o.error);
    } else if (opt == "--from" || opt == "--sm") {
      // Both spellings fill the same field, so the later one wins. -1 is the lowest value
      // accepted.
      ok = int_value(opt, next(), -1, kIntMax, a.sm, o.error);
    } else if (opt == "--passes") {
      ok = int_value(opt, next(), 0, kIntMax, a.passes, o.error);
    } else if (opt == "--max-gb") {
      ok = amount_value(opt, next(), a.max_gb, o.error);
    } else if (opt == "--path") {
      a.path = next();
    } else if (opt == "--label") {
      a.label = next();
    } else if (opt == "--help" || opt == "-h") {
      o.help = true;
      return o;
    } else {
      o.bad = true;
      return o;
    }
    if (!ok) return o;
  }
  return o;
}

int worker_main(const std::vector<std::string>& argv) {
  WorkerOptions o = parse_worker_args(argv);
  if (o.help) {
    std::fputs(kWorkerUsage, stdout);
    return 0;
  }
  if (!o.error.empty()) {
    emit_error(o.error);  // the step's own error event, so whoever started it shows why
    return 2;
  }
  if (o.bad) {
    std::fputs(kWorkerUsage, stdout);
    return 2;
  }
  // Info wins over a test name given alongside it, and is also what runs when no test was named.
  if (o.info || o.args.test.empty()) return gpu_info(o.args);
  // sys_test returns here only when it refuses a name; after a completed test it ends the process
  // itself.
  if (worker_family(o.args.test) == TestFamily::system) return sys_test(o.args);
  return gpu_test(o.args);
}
