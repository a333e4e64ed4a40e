/*
 * Starts one worker, sorts its JSON lines into the fields of a FaultRun by their "ev" value, and
 * ends it on a stop request or a long silence. Once started, the worker is waited for on every
 * path out of the loop.
 */
#include "tester/coremap/fault_worker.h"

#include "common/json_scan.h"
#include "common/text.h"
#include "tester/base/child.h"
#include "tester/base/event_names.h"
#include "tester/base/clocks.h"

FaultRun run_fault_worker(const std::string& exe, const std::vector<std::string>& args, double hang_s,
                          const std::atomic<bool>& stopping) {
  FaultRun r;
  r.started = wall_now();
  Child c;
  if (!c.start(exe, args, r.start_error)) {
    if (r.start_error.empty()) r.start_error = "cannot start the worker";
    return r;
  }
  r.pid = c.pid;
  double last = mono_now();
  std::string raw;
  for (;;) {
    // A negative result ends the loop and 1 means a line; anything else falls through, so the stop
    // and hang checks run without output too.
    const int got = c.read_line(raw, 300);
    if (got < 0) break;
    if (got == 1) {
      const std::string line = trim(raw);
      // Blank lines do not count as a sign of life.
      if (!line.empty()) last = mono_now();
      if (!line.empty() && line.front() == '{' && line.back() == '}') {
        const std::string ev = json_string(line, "ev");
        if (ev == ev::kResult || ev == ev::kCrash) r.fault_msg = json_string(line, "msg");
        if (ev == ev::kError) r.setup_error = json_string(line, "msg");
        if (ev == ev::kSms) r.sms_line = line;
      }
    }
    if (stopping.load()) {
      c.kill();
      r.stopped = true;
      break;
    }
    if (mono_now() - last > hang_s) {
      c.kill();
      r.hung = true;
      break;
    }
  }
  c.wait();
  return r;
}
