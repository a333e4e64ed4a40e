// The core-map step: a fault is provoked on every SM in turn, and the driver's Xid line for it
// tells where that SM sits on the chip. The places found become smmap.txt.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "common/json_writer.h"
#include "tester/coremap/core_map_build.h"
#include "tester/base/event_names.h"
#include "tester/coremap/fault_worker.h"
#include "tester/base/clocks.h"
#include "tester/run/runner.h"
#include "tester/coremap/xid.h"

namespace {

std::string skip_record(const std::string& why) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kSkip).kv("why", why).end();
  return w.text();
}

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

// Xid lines sorted out for one read of the log during the map.
struct MapLines {
  std::vector<std::string> xids;    // every Xid line
  std::vector<std::string> others;  // other programs' errors: the run's driver lines and incidents as always
  std::vector<std::string> own;     // de-duplication stamps of the map's own (provoked) lines
};

MapLines sort_map_lines(const std::vector<std::string>& lines, const std::set<int64_t>& own_pids) {
  MapLines m;
  for (const std::string& l : lines) {
    if (!is_xid_line(l)) continue;
    m.xids.push_back(l);
    const int64_t pid = xid_pid(l);
    if (pid >= 0 && own_pids.count(pid) == 0) {
      m.others.push_back(l);
      continue;
    }
    XidLine x;
    if (parse_xid_line(l, 0, true, x)) m.own.push_back(x.ts_text + "/" + std::to_string(x.xid));
  }
  return m;
}

}  // namespace

std::string Runner::run_map_step(int si, const GpuDesc& gpu) {
  std::string why = kernel_log_access(log_source_);
  if (why.empty() && gpu.sms < 1) why = "the card reports no SMs";
  if (!why.empty()) {
    push(si, skip_record(why));
    return "skipped";
  }
  // From here the step reads the log itself: the periodic import would take its lines.
  map_owns_log_.store(true);
  account_log_lines(take_kernel_log());  // what is there came before the first fault

  const double wait_s = xid_wait_s_.load();
  std::set<int64_t> own_pids;  // the map's workers: their Xid lines are never incidents
  std::vector<MapEntry> found;
  std::vector<int> missing;
  std::string status = "ok";
  for (int sm = 0; sm < gpu.sms; ++sm) {
    if (stopping_.load()) {
      status = "stopped";
      break;
    }
    const std::vector<std::string> args = {"--worker", "--test", "fault", "--sm", std::to_string(sm), "--device",
                                           std::to_string(gpu.index)};
    FaultRun f = run_fault_worker(exe_path_, args, hang_s_.load(), stopping_);
    if (!f.start_error.empty() || !f.setup_error.empty()) {
      push(si, error_record(f.start_error.empty() ? f.setup_error : f.start_error));
      status = "error";
      break;
    }
    if (f.stopped) {
      status = "stopped";
      break;
    }
    own_pids.insert(f.pid);

    // The driver logs the fault as it happens; journald may pass it on a moment later.
    XidLine x;
    bool placed = false;
    const double until = mono_now() + wait_s;
    for (;;) {
      MapLines m = sort_map_lines(take_kernel_log(), own_pids);
      if (!placed) placed = fault_xid_line(m.xids, f.pid, x);
      files_.mark_seen(m.own);  // provoked errors are the map's, not the card's
      // The provoked lines are told by the step's "map" records, not listed in the summary.
      if (!m.others.empty()) {
        {
          std::lock_guard<std::mutex> lk(state_mutex_);
          rec_.xid_lines.insert(rec_.xid_lines.end(), m.others.begin(), m.others.end());
        }
        xid_incidents(m.others, true);
      }
      if (placed || stopping_.load() || mono_now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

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
    push(si, w.text());
    if (RunObserver* o = observer_.load()) o->worker_line(ev::kMap, w.text());
    // A driver that logged nothing for the first two faults does not log them at all.
    if (found.empty() && missing.size() >= 2) break;
  }
  map_owns_log_.store(false);

  if (!found.empty()) {
    const std::string header = "core map of " + gpu.name + " (" + gpu.bus + "), " + std::to_string(gpu.sms) +
                               " SMs, written by kovra-gpu\n<SM> <the driver's Xid text for a fault on that SM>";
    const std::string err = files_.save_map(header, found);
    if (!err.empty()) {
      push(si, error_record("smmap.txt: " + err));
      return status == "stopped" ? status : "error";
    }
    JsonWriter w;
    w.begin_object().kv("ev", ev::kMapSaved).kv("placed", static_cast<uint64_t>(found.size())).kv("sms", gpu.sms).end();
    push(si, w.text());
  }
  if (status != "ok") return status;
  if (found.empty()) {
    push(si, skip_record("the driver wrote no Xid line for the provoked faults"));
    return "skipped";
  }
  if (!missing.empty()) {
    push(si, error_record("no Xid line for SM " + sm_list(missing)));
    return "error";
  }
  return "ok";
}
