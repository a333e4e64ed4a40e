// Cost of one agent sample: light and full on this machine, full over a fixture tree with many
// processes, and the resident size after ten minutes' worth of samples.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "common/text.h"

namespace {

namespace fs = std::filesystem;

// The AMD desktop fixture plus `n` processes, built in a scratch directory.
std::string machine_with_procs(int n) {
  char tmpl[] = "/tmp/kovra_bench_procs_XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return "";
  fs::copy(fs::path(KOVRA_METRICS_FIXTURES) / "amd_desktop", dir,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (int i = 0; i < n; ++i) {
    int pid = 1000 + i;
    std::string p = std::string(dir) + "/proc/" + std::to_string(pid);
    fs::create_directories(p);
    char stat[256];
    std::snprintf(stat, sizeof stat, "%d (worker-%d) S 1 %d %d 0 -1 4194560 100 0 0 0 %d %d 0 0 20 0 1 0 100 1000000 %d 0\n",
                  pid, i, pid, pid, i * 3, i, 100 + i);
    write_file_atomic(p + "/stat", stat);
    write_file_atomic(p + "/statm", std::to_string(5000 + i) + " " + std::to_string(100 + i) + " 50 10 0 200 0\n");
    std::string exe = "/usr/bin/worker" + std::to_string(i % 50);
    if (::symlink(exe.c_str(), (p + "/exe").c_str()) != 0) std::perror("symlink");
  }
  return dir;
}

void sample_loop(benchmark::State& st, Collector& c, bool full) {
  c.sample(full);  // the first sample has no reference yet
  for (auto _ : st) {
    c.sample(full);
    benchmark::DoNotOptimize(c.doc.data());
  }
  st.counters["doc_bytes"] = static_cast<double>(c.doc.size());
}

}  // namespace

static void BM_AgentSampleLight(benchmark::State& st) {
  Config cfg;
  Collector c(cfg);
  sample_loop(st, c, false);
}
BENCHMARK(BM_AgentSampleLight)->Unit(benchmark::kMicrosecond);

static void BM_AgentSampleFull(benchmark::State& st) {
  Config cfg;
  Collector c(cfg);
  sample_loop(st, c, true);
}
BENCHMARK(BM_AgentSampleFull)->Unit(benchmark::kMicrosecond);

// Full sample over a machine tree with st.range(0) processes.
static void BM_AgentSampleFullFixture(benchmark::State& st) {
  std::string root = machine_with_procs(static_cast<int>(st.range(0)));
  {
    Config cfg;
    hw::Env env;
    env.root = root;
    Collector c(cfg, env);
    sample_loop(st, c, true);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_AgentSampleFullFixture)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Ten minutes at the default interval: 600 samples, a watched (full) one every tenth.
static void BM_AgentRssAfter600Samples(benchmark::State& st) {
  for (auto _ : st) {
    Config cfg;
    Collector c(cfg);
    uint64_t before = hw::self_rss();
    for (int i = 0; i < 600; ++i) c.sample(i % 10 == 0);
    st.counters["rss_MB"] = static_cast<double>(hw::self_rss()) / 1048576.0;
    st.counters["growth_KB"] = (static_cast<double>(hw::self_rss()) - static_cast<double>(before)) / 1024.0;
  }
}
BENCHMARK(BM_AgentRssAfter600Samples)->Iterations(1)->Unit(benchmark::kMillisecond);
