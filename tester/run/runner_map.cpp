// The core-map step: a fault is provoked on every SM in turn, and the driver's Xid line for it
// tells where that SM sits on the chip. The places found become smmap.txt.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "tester/coremap/core_map_build.h"
#include "tester/base/event_names.h"
#include "tester/coremap/fault_worker.h"
#include "tester/base/clocks.h"
#include "tester/run/runner.h"
#include "tester/run/run_words.h"
#include "tester/coremap/xid.h"

namespace {

std::string error_record(const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kError).kv("msg", msg).end();
  return w.text();
}

std::string sm_list(const std::vector<int>& sms) {
  std::string out;
  for (int sm : sms) out += (out.empty() ? "" : ", ") + std::to_string(sm);
  return out;
}

// A driver line without a pid may be stamped up to this much before the fault's worker started
// (/dev/kmsg stamps rebuilt from the boot time in whole seconds run early by up to a second).
constexpr double kStampSlack = 1.0;
// Without pids, the next fault waits until the log has been quiet this long, so that no line of
// the previous fault can be stamped after the next worker started (at most kSettleMax seconds).
constexpr double kSettleQuiet = kStampSlack + 0.5;
constexpr double kSettleMax = 10;

}  // namespace

// Xid lines sorted out for one read of the log during the map.
struct Runner::MapLines {
  std::vector<std::string> xids;    // every Xid line
  std::vector<std::string> others;  // other programs' errors: the run's driver lines and incidents as always
};

Runner::MapLines Runner::read_map_lines() {
  MapLines m;
  std::vector<std::string> own;  // de-duplication stamps of the map's own (provoked) lines
  for (const std::string& l : take_kernel_log()) {
    if (!is_xid_line(l)) continue;
    m.xids.push_back(l);
    if (!own_faults_.owns(l)) {
      m.others.push_back(l);
      continue;
    }
    XidLine x;
    if (parse_xid_line(l, 0, true, x)) own.push_back(x.ts_text + "/" + std::to_string(x.xid));
  }
  files_.mark_seen(own);  // provoked errors are the map's, not the card's
  // The provoked lines are told by the step's "map" records, not listed in the summary.
  if (!m.others.empty()) {
    {
      std::lock_guard<std::mutex> lk(state_mutex_);
      rec_.xid_lines.insert(rec_.xid_lines.end(), m.others.begin(), m.others.end());
    }
    xid_incidents(m.others, true);
  }
  return m;
}

void Runner::map_note(int si, const std::string& record) {
  push(si, record);
  if (RunObserver* o = observer_.load()) o->worker_line(json_string(record, "ev"), record);
}

std::string Runner::run_map_step(int si, const GpuDesc& gpu) {
  std::string why = kernel_log_access(log_source_);
  if (why.empty() && gpu.sms < 1) why = "the card reports no SMs";
  if (!why.empty()) {
    // Nothing was placed: the step could not do its work, which is no pass.
    map_note(si, error_record("core map not made: " + why));
    return step_status::kError;
  }
  // From here the step reads the log itself: the periodic import would take its lines.
  map_owns_log_.store(true);
  account_log_lines(take_kernel_log());  // what is there came before the first fault
  own_faults_.open_window(wall_now());
  std::string status = map_faults(si, gpu);
  own_faults_.close_window(wall_now());
  map_owns_log_.store(false);
  return status;
}

std::string Runner::map_faults(int si, const GpuDesc& gpu) {
  // The SM numbers the hardware gives need not be 0..sms-1: ask the card, as the SM tests do.
  const std::vector<std::string> scan_args = {"--worker", "--test", "sms", "--device", std::to_string(gpu.index)};
  FaultRun scan = run_fault_worker(exe_path_, scan_args, hang_s_.load(), stopping_);
  if (scan.stopped) return step_status::kStopped;
  std::vector<int> ids = sm_ids_of(scan.sms_line);
  if (ids.empty()) {
    std::string msg = !scan.start_error.empty() ? scan.start_error : !scan.setup_error.empty() ? scan.setup_error
                                                                    : !scan.fault_msg.empty()   ? scan.fault_msg
                                                                                                : "no SM numbers";
    map_note(si, error_record("SM scan: " + msg));
    return step_status::kError;
  }

  const double wait_s = xid_wait_s_.load();
  std::vector<MapEntry> found;
  std::vector<int> missing;
  std::string status = step_status::kOk;
  bool pidless = false;  // the driver's lines name no process
  for (int sm : ids) {
    if (stopping_.load()) {
      status = step_status::kStopped;
      break;
    }
    if (pidless && !settle_log()) {
      status = step_status::kStopped;
      break;
    }
    const std::vector<std::string> args = {"--worker", "--test", "fault", "--sm", std::to_string(sm), "--device",
                                           std::to_string(gpu.index)};
    FaultRun f = run_fault_worker(exe_path_, args, hang_s_.load(), stopping_);
    if (!f.start_error.empty() || !f.setup_error.empty()) {
      map_note(si, error_record(f.start_error.empty() ? f.setup_error : f.start_error));
      status = step_status::kError;
      break;
    }
    if (f.stopped) {
      status = step_status::kStopped;
      break;
    }
    own_faults_.add_pid(f.pid);

    // The driver logs the fault as it happens; journald may pass it on a moment later.
    XidLine x;
    bool placed = false;
    const double until = mono_now() + wait_s;
    for (;;) {
      MapLines m = read_map_lines();
      if (!placed) placed = fault_xid_line(m.xids, f.pid, f.started - kStampSlack, x);
      if (placed || stopping_.load() || mono_now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (placed && xid_pid(x.msg) < 0) pidless = true;

    JsonWriter w;
    w.begin_object().kv("ev", ev::kMap).kv("sm", sm);
    if (placed) {
      w.kv("loc", location_display(x.key)).kv("xid", x.xid);
      found.push_back({sm, x.msg, x.key});
    } else {
      std::string msg = "no Xid line from the driver";
      if (f.hung)
        msg += " (the fault worker hung)";
      else if (!f.fault_msg.empty())
        msg += " after: " + f.fault_msg;
      w.kv("loc", "").kv("msg", msg);
      missing.push_back(sm);
    }
    w.end();
    map_note(si, w.text());
    // A driver that logged nothing for the first two faults does not log them at all.
    if (found.empty() && missing.size() >= 2) break;
  }
  // The last fault's lines may still be on their way: they are the map's too.
  if (pidless) settle_log();

  if (!found.empty()) {
    const std::string header = "core map of " + gpu.name + " (" + gpu.bus + "), " + std::to_string(ids.size()) +
                               " SMs, written by kovra-gpu\n<SM> <the driver's Xid text for a fault on that SM>";
    const std::string err = files_.save_map(header, found);
    if (!err.empty()) {
      map_note(si, error_record("smmap.txt: " + err));
      return status == step_status::kStopped ? status : step_status::kError;
    }
    JsonWriter w;
    w.begin_object().kv("ev", ev::kMapSaved).kv("placed", static_cast<uint64_t>(found.size())).kv("sms", gpu.sms).end();
    push(si, w.text());
  }
  if (status != step_status::kOk) return status;
  if (found.empty()) {
    map_note(si, error_record("core map not made: the driver wrote no Xid line for the provoked faults"));
    return step_status::kError;
  }
  if (!missing.empty()) {
    map_note(si, error_record("no Xid line for SM " + sm_list(missing)));
    return step_status::kError;
  }
  return step_status::kOk;
}

bool Runner::settle_log() {
  const double end = mono_now() + kSettleMax;
  double quiet_since = mono_now();
  while (mono_now() < end) {
    if (stopping_.load()) return false;
    if (!read_map_lines().xids.empty()) quiet_since = mono_now();
    if (mono_now() - quiet_since >= kSettleQuiet) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}
