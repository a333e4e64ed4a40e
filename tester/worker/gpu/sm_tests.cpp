/*
 * Runs the per-SM checks on the GPU and prints their findings as JSON event lines. The scan stores
 * the SM numbers in c.sm_ids, and the isolation test then walks that list. The consistency and
 * isolation tests share one path: prepare a WorkSet, calibrate the iteration count with trial
 * launches, then call run_launch until the time is up. Consistency compares the replicas of each
 * group within one launch, while isolation takes the majority of such a launch as its reference
 * and repeats the same seed on a single SM.
 */
#include "tester/worker/gpu/sm_tests.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/json_writer.h"
#include "tester/base/clocks.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/gpu/cuda.h"
#include "tester/worker/gpu/sm_map_json.h"
#include "tester/worker/gpu/sm_majority.h"
#include "tester/worker/gpu/sm_workset.h"

namespace {

using Clock = std::chrono::steady_clock;

void emit_not_supported(const std::string& test) { emit_error("test " + test + " not supported on this GPU"); }

void emit_sms(const Cuda& c) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kSms).key("ids").begin_array();
  for (uint32_t id : c.sm_ids) w.value(id);
  w.end().end();
  emit_line(w);
}

void emit_iso_start(const std::string& suffix, int32_t sm) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kIsoStart).kv("kind", suffix).kv("sm", static_cast<int64_t>(sm)).end();
  emit_line(w);
}

}  // namespace

std::string sm_test_kernel(const std::string& test) {
  // A name found here can still be unsupported: "gemma" needs kg_gemm_async, which start-up
  // registers only from compute capability 8 on. The callers therefore also ask has_kernel.
  static const std::pair<const char*, const char*> table[] = {
      {"alu", "kg_alu"},   {"smem", "kg_smem"},          {"tensor", "kg_tensor"}, {"gemm", "kg_gemm"},
      {"gemma", "kg_gemm_async"}, {"sgemm", "kg_sgemm"}, {"tex", "kg_tex"}};
  for (const auto& [name, kernel] : table)
    if (test == name) return kernel;
  return "";
}

bool sm_scan(Cuda& c) {
  // sm_count is 0 when the device query gave nothing, and the floor of 1 keeps the buffer and the
  // grid from being empty.
  const uint32_t a = std::max<uint32_t>(1, c.sm_count);
  cu::DevPtr buf = 0;
  // 256 bytes per SM are 64 words of 4 bytes, matching the grid of a * 64: 10 SMs give 640 words
  // in 2560 bytes.
  if (!c.check(c.mem_alloc(&buf, size_t(a) * 256), "alloc")) return false;
  const uint32_t spin = 20000;
  if (!c.launch_kernel("kg_smscan", a * 64, 32, buf, spin)) return false;
  if (!c.check(c.synchronize(), "SM scan")) return false;
  std::vector<uint32_t> ids(size_t(a) * 64);
  c.copy_to_host(ids.data(), buf, ids.size() * 4);
  c.mem_free(buf);
  // unique drops only neighbouring repeats, so the sort must come first: 3, 1, 3, 1 becomes 1, 3.
  // The ascending order also matters to isolation_test, which takes the first id that is large
  // enough.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  c.sm_ids = ids;
  return true;
}

void sms_test(Cuda& c) {
  if (!sm_scan(c)) emit_crash("scan", -1, c.last_error);
  emit_sms(c);
}

void consistency_test(Cuda& c, const std::string& test, uint32_t seed, double seconds) {
  const std::string kernel = sm_test_kernel(test);
  if (!c.has_kernel(kernel)) return emit_not_supported(test);
  WorkSet ws;
  if (!prepare(c, kernel, ws)) return emit_error(c.last_error);
  const uint32_t occ = static_cast<uint32_t>(c.occupancy_of(kernel));
  // One group per occupancy slot on every SM, limited so that all replicas fit the buffers. With
  // 10 SMs and an occupancy of 4 that is 40 groups, unless capacity / kReplicas is smaller.
  const uint32_t groups = std::min(ws.capacity / kReplicas, std::max<uint32_t>(1, c.sm_count) * occ);

  LaunchOut out;
  uint32_t iters = 16;
  // At most eight trial launches, seeds 1234 to 1241. They use the same groups and replicas as the
  // test itself, so the measured time applies to it.
  for (uint32_t cal_seed = 1234; cal_seed < 1242; ++cal_seed) {
    if (!run_launch(c, ws, kernel, groups, kReplicas, -1, cal_seed, iters, out)) emit_crash(kernel, -1, c.last_error);
    if (calibration_step(iters, out.ms, 72, 120)) break;
  }
  // Keeps a calibration that ended at zero from producing launches without iterations.
  iters = std::max<uint32_t>(iters, 1);

  const Clock::time_point start = Clock::now();
  uint32_t launches = 0;
  uint64_t items = 0, mismatch = 0;
  double last_tick = 0;
  std::set<uint32_t> seen;
  BadMap total;
  // The clock is read only between launches, so a test can run over by about one launch. With zero
  // seconds nothing is launched and the result still goes out with zero counts.
  while (seconds_since(start) < seconds) {
    // Adding the launch number gives each launch a new input, while the same starting seed repeats
    // the same sequence.
    if (!run_launch(c, ws, kernel, groups, kReplicas, -1, launches + seed, iters, out))
      emit_crash(kernel, -1, c.last_error);
    BadMap bad;
    const uint64_t found = majority_compare(groups, out.results, out.sm_of, bad, nullptr);
    seen.insert(out.sm_of.begin(), out.sm_of.end());
    // The tick shows the bad SMs of this launch alone; the sums over the run are kept in total for
    // the result event.
    for (const auto& [sm, n] : bad) total[sm] += n;
    mismatch += found;
    items += 3ull * groups;
    ++launches;
    const double t = seconds_since(start);
    // A mismatch is reported at once, and quiet launches give at most one tick per second.
    if (found > 0 || t - last_tick >= 1.0) {
      last_tick = t;
      JsonWriter w;
      w.begin_object()
          .kv("ev", ev::kTick)
          .kv("kind", test)
          .kv("t", t)
          .kv("launches", launches)
          .kv("items", items)
          .kv("mismatch", mismatch)
          .kv("ms", out.ms)
          .key("bad");
      write_sm_map(w, bad);
      w.end();
      emit_line(w);
    }
  }
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", test)
      .kv("seconds", seconds_since(start))
      .kv("launches", launches)
      .kv("items", items)
      .kv("mismatch", mismatch)
      .kv("sms_seen", static_cast<uint32_t>(seen.size()))
      .kv("iters", iters)
      .key("bad");
  write_sm_map(w, total);
  w.end();
  emit_line(w);
}

// For each SM from first_sm on, alternates a replicated launch on all SMs with a launch of single
// items on that SM, and compares the second with the majority of the first. Each SM gets its own
// time budget and its own event.
void isolation_test(Cuda& c, const std::string& suffix, uint32_t seed, int32_t first_sm, double seconds) {
  const std::string kernel = sm_test_kernel(suffix);
  if (kernel.empty() || !c.has_kernel(kernel)) return emit_not_supported(suffix);
  if (!sm_scan(c)) emit_crash("scan", -1, c.last_error);
  WorkSet ws;
  if (!prepare(c, kernel, ws)) return emit_error(c.last_error);
  const uint32_t occ = static_cast<uint32_t>(c.occupancy_of(kernel));
  // The isolated launch runs one replica, so this is also its item count: an occupancy of 4 gives
  // 12 items.
  const uint32_t groups = 3 * occ;

  LaunchOut ref, one;
  uint32_t iters = 16;
  emit_sms(c);
  // Calibrated on the first SM this worker tests: a resumed worker must not go back to the SM that
  // hung the last one. That SM is announced first, so a hang while calibrating is charged to it.
  int32_t cal_sm = -1;
  for (uint32_t s : c.sm_ids)
    if (static_cast<int64_t>(s) >= first_sm) {
      cal_sm = static_cast<int32_t>(s);
      break;
    }
  // cal_sm stays -1 when no SM is at or above first_sm. The loop below then skips every SM too,
  // and only the closing result is sent.
  if (cal_sm >= 0) {
    emit_iso_start(suffix, cal_sm);
    for (uint32_t cal_seed = 99; cal_seed < 109; ++cal_seed) {
      if (!run_launch(c, ws, kernel, groups, 1, cal_sm, cal_seed, iters, one)) emit_crash(kernel, cal_sm, c.last_error);
      if (calibration_step(iters, one.ms, 90, 150)) break;
    }
  }
  iters = std::max<uint32_t>(iters, 1);

  for (uint32_t s : c.sm_ids) {
    if (static_cast<int64_t>(s) < first_sm) continue;
    // The calibration SM already had its start event above, so it is not announced twice.
    if (static_cast<int32_t>(s) != cal_sm) emit_iso_start(suffix, static_cast<int32_t>(s));
    const Clock::time_point t0 = Clock::now();
    uint32_t launches = 0;
    IsolationCount count;
    BadMap bad;
    std::vector<uint64_t> majority;
    while (seconds_since(t0) < seconds) {
      // Both launches below take the same h, otherwise their results could not be compared. It
      // changes with SM and launch: SM 2, launch 1 and seed 5 give 2 + 7919 + 5 = 7926.
      const uint32_t h = s + launches * 7919u + seed;
      if (!run_launch(c, ws, kernel, groups, kReplicas, -1, h, iters, ref)) emit_crash(kernel, -1, c.last_error);
      majority_compare(groups, ref.results, ref.sm_of, bad, &majority);
      // Items the isolated launch leaves undone must not keep the reference launch's SM numbers.
      c.fill_words(ws.sm_of, 0xFFFFFFFFu, groups);
      if (!run_launch(c, ws, kernel, groups, 1, static_cast<int32_t>(s), h, iters, one))
        emit_crash(kernel, static_cast<int>(s), c.last_error);
      if (occ != 0) isolation_compare(groups, majority, one.results, one.sm_of, s, count);
      ++launches;
    }
    JsonWriter w;
    w.begin_object()
        .kv("ev", ev::kIso)
        .kv("kind", suffix)
        .kv("sm", static_cast<int64_t>(s))
        .kv("launches", launches)
        .kv("mismatch", count.mismatch)
        .kv("nomajority", count.nomajority)
        .kv("seconds", seconds_since(t0))
        .key("bad");
    // These counts come from the reference launches on all SMs; mismatch and nomajority come from
    // the isolated launches on this SM.
    write_sm_map(w, bad);
    w.end();
    emit_line(w);
  }
  JsonWriter w;
  w.begin_object().kv("ev", ev::kResult).kv("kind", "isolate_" + suffix).end();
  emit_line(w);
}

void fault_test(Cuda& c, int32_t sm) {
  const uint32_t target = static_cast<uint32_t>(sm);
  if (!c.launch_kernel("kg_fault", std::max<uint32_t>(1, c.sm_count) * 8, 64, target))
    emit_crash("fault", sm, c.last_error);
  // The status is the outcome being measured here, so it is not handled as a crash: its text
  // becomes the msg of the result.
  const int32_t rc = c.synchronize();
  JsonWriter w;
  w.begin_object().kv("ev", ev::kResult).kv("kind", "fault").kv("sm", sm).kv("msg", c.errstr(rc)).end();
  emit_line(w);
}
