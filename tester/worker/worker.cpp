#include "tester/worker/worker.h"

#include <cstdio>
#include <cstdlib>

#include "tester/worker/gpu/gpu_info.h"
#include "tester/worker/worker_tests.h"

const char* const kWorkerUsage =
    "kovra-gpu --worker: one test step, JSON lines on stdout\n"
    "  --info\n"
    "  --test sms|alu|smem|tex|tensor|gemm|gemma|sgemm|vram|pcie|perf|fault\n"
    "  --test cpu_mix|cpu_gemm|cpu_single_mix|cpu_single_gemm|ram|disk\n"
    "  --test isolate_alu|isolate_tensor|isolate_smem   one SM at a time\n"
    "  --device N --seconds S --passes N --max-gb G --seed N --from SM\n";

WorkerOptions parse_worker_args(const std::vector<std::string>& argv) {
  WorkerOptions o;
  TestArgs& a = o.args;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& opt = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argv.size() ? argv[++i] : std::string(); };
    if (opt == "--info") {
      o.info = true;
    } else if (opt == "--test") {
      a.test = next();
    } else if (opt == "--device") {
      a.device = std::atoi(next().c_str());
    } else if (opt == "--seconds") {
      a.seconds = std::atof(next().c_str());
    } else if (opt == "--seed") {
      a.seed = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (opt == "--from" || opt == "--sm") {
      a.sm = std::atoi(next().c_str());
    } else if (opt == "--passes") {
      a.passes = std::atoi(next().c_str());
    } else if (opt == "--max-gb") {
      a.max_gb = std::atof(next().c_str());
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
  }
  return o;
}

int worker_main(const std::vector<std::string>& argv) {
  WorkerOptions o = parse_worker_args(argv);
  if (o.help) {
    std::fputs(kWorkerUsage, stdout);
    return 0;
  }
  if (o.bad) {
    std::fputs(kWorkerUsage, stdout);
    return 2;
  }
  if (o.info || o.args.test.empty()) return gpu_info(o.args);
  if (worker_family(o.args.test) == TestFamily::system) return sys_test(o.args);
  return gpu_test(o.args);
}
