/*
 * Stresses the processor by computing the same work units on several threads and counting results
 * that differ. The multi test runs all threads in rounds, held together by two barriers, and
 * blames those outside a strict majority. The single test first lets all threads compute six
 * reference values, then repeats these units on one thread at a time. Both choose the repetitions
 * by option or calibration and can pass each result through opt.hook.
 */
#include "tester/worker/system/cpu_stress.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/json_writer.h"
#include "common/mix.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/system/cpu_work.h"
#include "tester/worker/system/round_barrier.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_count_map(JsonWriter& w, const char* key, const std::map<int32_t, uint32_t>& m) {
  w.key(key).begin_object();
  for (const auto& [id, n] : m) w.kv(std::to_string(id), n);
  w.end();
}

// The ids are the thread numbers 0 to n - 1, the same numbers that serve as keys in badcpu and as
// cpu in the single test.
void emit_cpu_info(const std::string& kind, int n, uint32_t reps) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kCpuInfo).kv("kind", kind).kv("cpus", static_cast<uint32_t>(n)).kv("reps", reps);
  w.key("ids").begin_array();
  for (int i = 0; i < n; ++i) w.value(i);
  w.end().end();
  emit_line(w);
}

int thread_count(const CpuTestOptions& opt) { return opt.threads > 0 ? opt.threads : hardware_threads(); }

}  // namespace

int hardware_threads() {
  // The standard library returns 0 when it cannot tell the number, and the callers need at least
  // one thread.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// An empty input gives 0, and 7, 5, 7, 5 gives 5.
uint64_t most_common(const std::vector<uint64_t>& values) {
  std::map<uint64_t, uint32_t> counts;
  for (uint64_t v : values) ++counts[v];
  uint64_t best = 0;
  uint32_t best_n = 0;
  for (const auto& [v, n] : counts)  // ascending, so the first of equal counts is the smallest
    if (n > best_n) {
      best = v;
      best_n = n;
    }
  return best;
}

// Each row belongs to a thread and each column to a work unit; all rows must be as long as the
// first. With three threads a column of 9, 9, 4 charges thread 2 once. With two threads 9, 4
// charges nobody, as 2 * 1 is not more than 2.
std::map<int32_t, uint32_t> majority_mismatches(const std::vector<std::vector<uint64_t>>& rows) {
  std::map<int32_t, uint32_t> out;
  if (rows.empty()) return out;
  size_t n = rows.size();
  for (size_t v = 0; v < rows[0].size(); ++v) {
    std::vector<uint64_t> col(n);
    for (size_t t = 0; t < n; ++t) col[t] = rows[t][v];
    uint64_t e = most_common(col);
    size_t count = 0;
    for (uint64_t x : col) count += x == e;
    if (2 * count <= n) continue;  // no strict majority: nobody can be blamed
    for (size_t t = 0; t < n; ++t)
      if (col[t] != e) ++out[static_cast<int32_t>(t)];
  }
  return out;
}

void cpu_multi_test(const std::string& kind, uint32_t seed, double seconds, const CpuTestOptions& opt) {
  const int n = thread_count(opt);
  const uint32_t reps = opt.reps ? opt.reps : calibrate_reps(kind, 30, 60);
  emit_cpu_info(kind, n, reps);

  std::vector<std::vector<uint64_t>> results(n, std::vector<uint64_t>(4, 0));
  std::atomic<uint64_t> round_seed{0};
  std::atomic<bool> stop{false};
  // One place more than there are workers, because this thread also waits at both barriers.
  RoundBarrier start_round(n + 1), end_round(n + 1);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int k = 0; k < n; ++k) {
    // k is captured by value, as the loop moves on while the thread starts. The rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, k] {
      for (;;) {
        start_round.wait();
        // Checked right after the start barrier, so a worker leaves before the round and is never
        // awaited at end_round.
        if (stop.load()) return;
        // All threads derive the same base from the shared seed, so their four results must agree.
        uint64_t base = round_seed.load() * 131;
        for (int v = 0; v < 4; ++v) {
          uint64_t d = cpu_work(kind, base + static_cast<uint64_t>(v), reps);
          // No lock is needed: each worker writes only its own row, and the main thread reads the
          // rows between end_round and the next start_round.
          results[k][v] = opt.hook ? opt.hook(k, d) : d;
        }
        end_round.wait();
      }
    });
  }

  auto t0 = std::chrono::steady_clock::now();
  double last_tick = -1;
  uint64_t rounds = 0, mismatch = 0;
  std::map<int32_t, uint32_t> total;
  while (since(t0) < seconds) {
    // Must be stored before start_round releases the workers, or they would compute with the seed
    // of the last round.
    round_seed.store(splitmix64(rounds * 7919 + seed));
    start_round.wait();
    end_round.wait();
    std::map<int32_t, uint32_t> round = majority_mismatches(results);
    for (const auto& [id, c] : round) {
      total[id] += c;
      mismatch += c;
    }
    ++rounds;
    double now = since(t0);
    // With last_tick at -1 the first round always ticks. Later ones do so on a mismatch or after a
    // second.
    if (!round.empty() || now - last_tick >= 1.0) {
      last_tick = now;
      JsonWriter w;
      w.begin_object().kv("ev", ev::kCpuTick).kv("kind", kind).kv("t", now).kv("rounds", rounds).kv("mismatch", mismatch);
      write_count_map(w, "badcpu", round);
      w.end();
      emit_line(w);
    }
  }
  stop.store(true);
  // The workers are blocked at this barrier. It needs this last arrival to let them see stop,
  // otherwise the joins would hang.
  start_round.wait();
  for (auto& t : threads) t.join();

  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", "cpu_" + kind)
      .kv("seconds", since(t0))
      .kv("rounds", rounds)
      .kv("cpus", static_cast<uint32_t>(n))
      .kv("mismatch", mismatch);
  write_count_map(w, "badcpu", total);
  w.end();
  emit_line(w);
}

void cpu_single_test(const std::string& kind, uint32_t seed, int32_t from, double seconds,
                     const CpuTestOptions& opt) {
  const int n = thread_count(opt);
  const uint32_t reps = opt.reps ? opt.reps : calibrate_reps(kind, 20, 40);
  // Fixed for the whole test, so the reference values stay valid for each thread checked later.
  const uint64_t base = splitmix64(seed);

  // The reference: every thread computes the six units once; the most common value wins.
  std::vector<std::vector<uint64_t>> r(n, std::vector<uint64_t>(6, 0));
  {
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (int k = 0; k < n; ++k)
      threads.emplace_back([&, k] {
        for (int i = 0; i < 6; ++i) {
          uint64_t d = cpu_work(kind, base + static_cast<uint64_t>(i), reps);
          r[k][i] = opt.hook ? opt.hook(k, d) : d;
        }
      });
    for (auto& t : threads) t.join();
  }
  uint64_t ref[6];
  for (int i = 0; i < 6; ++i) {
    std::vector<uint64_t> col(n);
    for (int k = 0; k < n; ++k) col[k] = r[k][i];
    ref[i] = most_common(col);
  }
  emit_cpu_info(kind, n, reps);

  for (int id = 0; id < n; ++id) {
    // Threads below from are skipped here, but they still took part in the reference.
    if (id < from) continue;
    JsonWriter s;
    s.begin_object().kv("ev", ev::kCpuIsoStart).kv("kind", kind).kv("cpu", id).end();
    emit_line(s);
    uint32_t runs = 0, mismatch = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The plain counters can be shared because the main thread reads them only after the join.
    std::thread worker([&] {
      for (;;) {
        for (int i = 0; i < 6; ++i) {
          // Tested before each unit, so a limit of zero gives no runs. In this negated form a NaN
          // limit also ends the loop.
          if (!(since(t0) < seconds)) return;
          uint64_t d = cpu_work(kind, base + static_cast<uint64_t>(i), reps);
          if (opt.hook) d = opt.hook(id, d);
          if (d != ref[i]) ++mismatch;
          ++runs;
        }
      }
    });
    worker.join();
    JsonWriter w;
    w.begin_object()
        .kv("ev", ev::kCpuIso)
        .kv("kind", kind)
        .kv("cpu", id)
        .kv("runs", runs)
        .kv("mismatch", mismatch)
        .kv("seconds", since(t0))
        .end();
    emit_line(w);
  }
  JsonWriter w;
  w.begin_object().kv("ev", ev::kResult).kv("kind", "cpu_single_" + kind).kv("cpus", static_cast<uint32_t>(n)).end();
  emit_line(w);
}
