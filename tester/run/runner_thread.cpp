// The run thread: walks the plan, runs each step in worker processes (clock stage, worker attempts,
// resume decisions), watches the workers for hangs and crashes, and closes the run.
#include <cstdio>
#include <thread>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "tester/base/child.h"
#include "tester/base/clocks.h"
#include "tester/run/runner.h"
#include "tester/run/runner_lines.h"
#include "tester/base/event_names.h"
#include "tester/run/run_words.h"

namespace {

// Restarts allowed per step. The count starts at 0 for the first worker, so a step that keeps
// crashing gets at most 13 workers.
constexpr int kMaxResumes = 12;
// No card has more SMs than this: a resume point past it is a bad reading, not a place to go on.
constexpr int kMaxSms = 1024;

std::string step_record(const Step& s, double est_s, int clock) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kStep).kv("id", s.id).kv("label", s.label).kv("est_s", est_s).kv("clock", clock).end();
  return w.text();
}

std::string step_end_record(const Step& s, const std::string& status) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kStepEnd).kv("id", s.id).kv("status", status).end();
  return w.text();
}

std::string resume_record(int from) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kResume).kv("from", from).end();
  return w.text();
}

std::string crash_record(const std::string& kind, int target, const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kCrash).kv("kind", kind).kv("target", target).kv("msg", msg).end();
  return w.text();
}

// Seed of one attempt: Unix milliseconds, cut to 32 bits, folded into 1..1000000.
uint32_t attempt_seed() {
  auto ms = static_cast<uint64_t>(wall_now() * 1000.0);
  // Example: 1700000000000 ms cut to 32 bits is 3487918080, which gives 918080 + 1 = 918081. The
  // added 1 keeps the seed from being 0.
  return static_cast<uint32_t>(ms) % 1000000u + 1u;
}

std::vector<std::string> worker_args(const Step& step, const GpuDesc& gpu, int from) {
  std::vector<std::string> args(step.args);
  args.push_back("--device");
  args.push_back(std::to_string(gpu.index));
  args.push_back("--seed");
  args.push_back(std::to_string(attempt_seed()));
  // A negative `from` means the first attempt, which starts at the worker's own beginning.
  // Resuming at 5 adds "--from 5" after the device and a fresh seed.
  if (from >= 0) {
    args.push_back("--from");
    args.push_back(std::to_string(from));
  }
  args.insert(args.begin(), "--worker");
  return args;
}

}  // namespace

// Walks the steps in order until the plan ends or a stop is asked; either way finish_run closes
// the run.
void Runner::run(std::vector<Step> steps, GpuDesc gpu) {
  for (size_t i = 0; i < steps.size() && !stopping_.load(); ++i) {
    const Step& step = steps[i];
    if (step.group == step_group::kHunt) {
      bool found;
      {
        std::lock_guard<std::mutex> lk(state_mutex_);
        found = sm_error_seen(rec_, true);
      }
      // A skipped hunt step still gets its step and step-end records, so the journal accounts for
      // it, but it never becomes cur_step and does not count as not run.
      if (found) {
        push(static_cast<int>(i), step_record(step, 0, 0));
        push(static_cast<int>(i), skip_record("error found - going to per-core tests", nullptr));
        push(static_cast<int>(i), step_end_record(step, step_status::kSkipped));
        continue;
      }
    }
    {
      // Set before the step starts, because the sampler files its sensor lines under cur_step.
      std::lock_guard<std::mutex> lk(state_mutex_);
      rec_.cur_step = static_cast<int>(i);
    }
    if (RunObserver* o = observer_.load()) o->step_started(i, steps.size(), step);
    std::string st = run_step(i, step, gpu);
    // Only "error" counts here. Crashed, stopped and skipped steps keep their own status and leave
    // the count alone.
    if (st == step_status::kError) {
      std::lock_guard<std::mutex> lk(state_mutex_);
      ++rec_.steps_not_run;
    }
    push(static_cast<int>(i), step_end_record(step, st));
  }
  finish_run(gpu);
}

// The order matters: the log import must come before the verdict so that late Xid lines can count,
// and the summary must be pushed before the journal is closed.
void Runner::finish_run(const GpuDesc& gpu) {
  release_clock(gpu);
  // The last minute's Xid lines, while the run is still open to claim them.
  import_journal();
  bool found;
  uint32_t not_run;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    found = run_found_errors(rec_);
    not_run = rec_.steps_not_run;
  }
  std::string verdict, reason;
  run_verdict(found, temp_stop_.load(), stopping_.load(), verdict, reason, not_run);
  std::string summary;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    summary = summary_document(rec_, verdict, reason, wall_now());
  }
  push(-1, summary);

  // Both locks, in the contract's order, are held to the end. A push waiting for the journal then
  // finds running_ false and drops its record instead of writing to a closed file.
  std::lock_guard<std::mutex> jl(journal_mutex_);
  if (journal_) std::fclose(journal_);
  journal_ = nullptr;
  std::lock_guard<std::mutex> lk(state_mutex_);
  rec_.last_summary = summary;
  rec_.status = run_status::kDone;
  run_nvml_.store(-1);
  log_run_from_.store(0);
  running_.store(false);
}

void Runner::release_clock(const GpuDesc& gpu) {
  bool locked;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    locked = rec_.clock_locked;
  }
  // Without a lock of ours this does nothing, so it can be called before every step and again at
  // the end of the run.
  if (!locked) return;
  device_.reset_clock(gpu);
  std::lock_guard<std::mutex> lk(state_mutex_);
  rec_.clock_locked = false;
}

std::string Runner::clock_stage(int si, const Step& step, const GpuDesc& gpu) {
  // A step without a clock of its own must not inherit the one locked for an earlier step.
  if (step.clock <= 0) {
    release_clock(gpu);
    return "";
  }
  // On failure clock_locked keeps its value, so a lock left by an earlier step is still released
  // later.
  if (!device_.lock_clock(gpu, step.clock)) {
    push(si, skip_record("clock lock needs administrator rights", ""));
    std::lock_guard<std::mutex> lk(state_mutex_);
    ++rec_.skipped;
    return step_status::kSkipped;
  }
  JsonWriter w;
  w.begin_object().kv("ev", ev::kClock).kv("mhz", step.clock).kv("how", "nvml").end();
  push(si, w.text());
  std::lock_guard<std::mutex> lk(state_mutex_);
  rec_.clock_locked = true;
  return "";
}

std::string Runner::run_step(size_t i, const Step& step, const GpuDesc& gpu) {
  const int si = static_cast<int>(i);
  push(si, step_record(step, step.est_s, step.clock));
  std::string skipped = clock_stage(si, step, gpu);
  if (!skipped.empty()) return skipped;

  if (step.group == step_group::kMap) return run_map_step(si, gpu);

  int from = -1;
  std::string status = step_status::kOk;
  // One pass per worker. Once a crash is seen the status stays "crash", even when a resumed worker
  // then ends normally or reports an error.
  for (int resumes = 0;; ++resumes) {
    Attempt a = worker_attempt(si, step, gpu, from);
    if (a.not_started) return step_status::kError;
    // `cut` is also set by a hang, so only together with stopping_ does it mean a stopped step; a
    // hang alone goes on to the crash handling.
    if (a.cut && stopping_.load()) return step_status::kStopped;
    if (!a.crashed) {  // the worker ended or reported an error
      if (a.failed && status == step_status::kOk) status = step_status::kError;
      break;
    }
    status = step_status::kCrash;
    if (RunObserver* o = observer_.load()) o->crashed(a.target);
    from = resume_from(step, a, gpu, resumes);
    if (from < 0) break;
    push(si, resume_record(from));
    if (!resume_pause()) return step_status::kStopped;
  }
  return status;
}

Runner::Attempt Runner::worker_attempt(int si, const Step& step, const GpuDesc& gpu, int from) {
  Attempt a;
  {
    // Cleared so that a crash before the new worker names an SM is not blamed on the previous
    // attempt's SM.
    std::lock_guard<std::mutex> lk(state_mutex_);
    rec_.cur_sm = -1;
  }
  Child child;
  std::string err;
  if (!child.start(exe_path_, worker_args(step, gpu, from), err)) {
    a.not_started = true;
    JsonWriter w;
    w.begin_object().kv("ev", ev::kError).kv("msg", err).end();
    push(si, w.text());
    return a;
  }
  follow_worker(si, step, child, a);
  a.code = child.wait();
  if (a.cut && stopping_.load()) return a;
  // A worker that leaves without an end, crash or error line counts as crashed, even with exit
  // code 0. A hang has already set `crashed` and is not recorded twice.
  if (!a.ended && !a.crashed && !a.failed)
    record_crash(si, step, "exit", "test process ended unexpectedly (code " + std::to_string(a.code) + ")", a);
  return a;
}

void Runner::follow_worker(int si, const Step& step, Child& child, Attempt& a) {
  double last_output = mono_now();
  // Read once per worker, so a changed limit applies from the next attempt.
  const double hang_limit = hang_s_.load();
  std::string raw;
  for (;;) {
    int r = child.read_line(raw, 300);
    // Below 0 there is nothing more to read; 1 brings a line; any other result falls through to
    // the stop and hang checks.
    if (r < 0) return;
    if (r == 1) {
      std::string line = trim(raw);
      // Blank lines do not count as output, so they cannot hold off the hang limit.
      if (!line.empty()) {
        last_output = mono_now();
        take_worker_line(si, step, line, a);
      }
    }
    // Checked after every line too, so a worker that never stops talking can still be stopped.
    if (stopping_.load()) {
      child.kill();
      a.cut = true;
      return;
    }
    if (mono_now() - last_output > hang_limit) {
      child.kill();
      char msg[96];
      std::snprintf(msg, sizeof msg, "GPU stopped responding (no output for %g s)", hang_limit);
      record_crash(si, step, "hang", msg, a);
      a.cut = true;
      return;
    }
  }
}

void Runner::take_worker_line(int si, const Step& step, const std::string& line, Attempt& a) {
  // The caller passes no empty line, which front() and back() need. Text that is not an object is
  // journalled as a log record, cut to 400 bytes, and reaches neither the run record nor the
  // observer.
  if (line.front() != '{' || line.back() != '}') {
    JsonWriter w;
    w.begin_object().kv("ev", ev::kLog).kv("text", line.substr(0, 400)).end();
    push(si, w.text());
    return;
  }
  push(si, line);
  consume(step, line);
  std::string ev = json_string(line, "ev");
  if (ev == ev::kCrash) {
    a.crashed = true;
    // A crash line without a target gives -1, meaning no SM is named.
    a.target = static_cast<int>(json_number(line, "target", -1));
  } else if (ev == ev::kEnd) {
    a.ended = true;
  } else if (ev == ev::kError) {
    a.failed = true;
  }
  if (RunObserver* o = observer_.load()) o->worker_line(ev, line);
}

void Runner::record_crash(int si, const Step& step, const char* kind, const std::string& msg, Attempt& a) {
  {
    // The lock must be released before push and consume, which take state_mutex_ themselves.
    std::lock_guard<std::mutex> lk(state_mutex_);
    a.target = step.group == step_group::kIsolate ? rec_.cur_sm : -1;
  }
  std::string rec = crash_record(kind, a.target, msg);
  push(si, rec);
  // Goes the same way as a crash line written by a worker, so the run record learns of both alike.
  consume(step, rec);
  a.crashed = true;
}

// Only the two isolation groups resume. A crash naming SM 7 continues at 8; one naming no SM
// retries cur_sm, or ends the step when that is -1. For CPU isolation, last_cpu 3 continues at 4.
int Runner::resume_from(const Step& step, const Attempt& a, const GpuDesc& gpu, int resumes) {
  int next;
  bool may_resume;
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    if (step.group == step_group::kCpuIso) {
      next = rec_.last_cpu >= 0 ? rec_.last_cpu + 1 : -1;
      may_resume = true;
    } else {
      next = a.target >= 0 ? a.target + 1 : rec_.cur_sm;
      may_resume = step.group == step_group::kIsolate;
    }
  }
  if (!may_resume || resumes >= kMaxResumes || next < 0 || stopping_.load()) return -1;
  // Compared with kMaxSms rather than gpu.sms, since SM numbers need not run from 0 to sms-1.
  if (gpu.sms < 1 || next >= kMaxSms) return -1;
  return next;
}

bool Runner::resume_pause() {
  // The pause lets the driver recover; a stop during it ends the step without a new worker.
  double until = mono_now() + resume_pause_ms_.load() / 1000.0;
  while (mono_now() < until && !stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !stopping_.load();
}
