// The run thread: walks the plan, runs each step in a worker process, watches it for hangs
// and crashes, resumes one-at-a-time tests after the faulty unit, and closes the run.
#include <cstdio>
#include <thread>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "tester/child.h"
#include "tester/run_time.h"
#include "tester/runner.h"

namespace {

// Executes a plan on the run thread, turning each step into one or more worker processes. Output
// lines from a worker are forwarded with push and folded into the run state with consume; when a
// worker falls silent or dies, a crash record is made up here and takes the same path. run takes
// the steps in order and derives the verdict from that shared state, while run_step owns the
// worker loop of one step and returns its status. state_mutex is held only in short scopes, and
// the stopping flag is polled between steps, while reading and during the resume pause.
std::string step_record(const Step& s, double est_s, int clock) {
  JsonWriter w;
  w.begin_object().kv("ev", "step").kv("id", s.id).kv("label", s.label).kv("est_s", est_s).kv("clock", clock).end();
  return w.text();
}

std::string step_end_record(const Step& s, const std::string& status) {
  JsonWriter w;
  w.begin_object().kv("ev", "step_end").kv("id", s.id).kv("status", status).end();
  return w.text();
}

// Seed of one attempt: Unix milliseconds, cut to 32 bits, folded into 1..1000000.
uint32_t attempt_seed() {
  // For example, 1700000000123 ms keeps 3487918203 after the cut to 32 bits; modulo 1000000 that
  // is 918203, so the seed is 918204. Adding 1 keeps 0 out of the range.
  auto ms = static_cast<uint64_t>(wall_now() * 1000.0);
  return static_cast<uint32_t>(ms) % 1000000u + 1u;
}

bool echoed_event(const std::string& ev, const std::string& line) {
  if (ev == "perf" || ev == "result" || ev == "crash" || ev == "error" || ev == "memerr") return true;
  // An iso line with a mismatch of 0 reports no error and stays off the terminal.
  return ev == "iso" && json_number(line, "mismatch", 0) != 0;
}

// True when something already went wrong in this run (hunt rounds stop there).
bool error_seen(const std::map<int, BadCore>& sms, uint32_t crashes) {
  if (crashes > 0) return true;
  // Having an entry in the map is not enough; one of its two counters must be above zero.
  for (const auto& [sm, c] : sms)
    if (c.mismatch > 0 || c.crash > 0) return true;
  return false;
}

}  // namespace

void Runner::run(std::vector<Step> steps, GpuDesc gpu, double) {
  for (size_t i = 0; i < steps.size() && !stopping.load(); ++i) {
    const Step& step = steps[i];
    if (step.group == "hunt") {
      bool found;
      {
        std::lock_guard<std::mutex> lk(state_mutex);
        found = error_seen(bad_sms, crashes);
      }
      // A skipped hunt step still gets a matching step and step_end pair. run_step is not entered,
      // so a clock lock left by an earlier step stays until a later step or the end of the run
      // releases it.
      if (found) {
        push(static_cast<int>(i), step_record(step, 0, 0));
        push(static_cast<int>(i), "{\"ev\":\"skip\",\"why\":\"error found - going to per-core tests\"}");
        push(static_cast<int>(i), step_end_record(step, "skipped"));
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> lk(state_mutex);
      cur_step = static_cast<int>(i);
    }
    if (echo.load()) {
      std::printf("[%zu/%zu] %s\n", i + 1, steps.size(), step.label.c_str());
      std::fflush(stdout);
    }
    std::string st = run_step(i, step, gpu);
    push(static_cast<int>(i), step_end_record(step, st));
  }

  bool locked;
  {
    std::lock_guard<std::mutex> lk(state_mutex);
    locked = clock_locked;
  }
  // run_step releases a lock only when a later step asks for no clock, so a lock taken by the last
  // step must be undone here or it would outlive the run.
  if (locked) {
    reset_clock(gpu);
    std::lock_guard<std::mutex> lk(state_mutex);
    clock_locked = false;
  }

  bool found;
  {
    std::lock_guard<std::mutex> lk(state_mutex);
    // One nonzero counter or one entry in bad_cpus is enough. error_seen gets 0 because crashes is
    // already tested in this expression.
    found = crashes || vram_errors || pcie_errors || ram_errors || disk_errors || !bad_cpus.empty() ||
            error_seen(bad_sms, 0);
  }
  std::string verdict = found ? "fail" : "pass", reason;
  // Errors outrank a stop: one VRAM error before a temperature stop gives fail with reason
  // temperature, and no error gives stopped. This flag is tested first, so temperature is the
  // reason when both flags are set.
  if (temp_stop.load()) {
    verdict = found ? "fail" : "stopped";
    reason = "temperature";
  } else if (stopping.load()) {
    verdict = found ? "fail" : "stopped";
    reason = "user";
  }
  // Must run before the lock below, because summary_json takes state_mutex itself and the mutex is
  // not recursive.
  std::string summary = summary_json(verdict, reason);
  push(-1, summary);

  std::lock_guard<std::mutex> lk(state_mutex);
  last_summary_doc = summary;
  status = "done";
  if (journal) std::fclose(journal);
  journal = nullptr;
  run_nvml.store(-1);
  // Cleared last, once the summary is stored and the journal closed, because launch accepts a new
  // run as soon as this is false.
  running.store(false);
}

bool Runner::lock_clock(const GpuDesc& gpu, int mhz, std::string& method) {
  if (gpu.nvml < 0 || mhz <= 0) return false;
  method = "nvml";
  // The same value is passed as lower and upper bound, which pins the clock to one frequency.
  return nvml.lock_clock(gpu.nvml, static_cast<unsigned>(mhz), static_cast<unsigned>(mhz)) == 0;
}

void Runner::reset_clock(const GpuDesc& gpu) {
  if (gpu.nvml >= 0) nvml.reset_clock(gpu.nvml);
}

std::string Runner::run_step(size_t i, const Step& step, const GpuDesc& gpu) {
  const int si = static_cast<int>(i);
  push(si, step_record(step, step.est_s, step.clock));

  // A lock carries over between steps: a following step with its own clock replaces it directly,
  // and one without a clock resets it first.
  if (step.clock > 0) {
    std::string method;
    if (!lock_clock(gpu, step.clock, method)) {
      push(si, "{\"ev\":\"skip\",\"why\":\"clock lock needs administrator rights\",\"detail\":\"\"}");
      std::lock_guard<std::mutex> lk(state_mutex);
      ++skipped;
      return "skipped";
    }
    JsonWriter w;
    w.begin_object().kv("ev", "clock").kv("mhz", step.clock).kv("how", "nvml").end();
    push(si, w.text());
    std::lock_guard<std::mutex> lk(state_mutex);
    clock_locked = true;
  } else {
    bool locked;
    {
      std::lock_guard<std::mutex> lk(state_mutex);
      locked = clock_locked;
    }
    if (locked) {
      reset_clock(gpu);
      std::lock_guard<std::mutex> lk(state_mutex);
      clock_locked = false;
    }
  }

  if (step.group == "map") return run_map_step(i, gpu);

  const bool isolate = step.group == "isolate";
  const bool cpu_iso = step.group == "cpu_iso";
  // -1 means the worker starts at its first unit and gets no --from argument.
  int from = -1;
  int resumes = 0;
  std::string status = "ok";
  const bool term = echo.load();

  // Each pass is one worker attempt with a fresh seed. The loop repeats only after a crash in a
  // step that can resume.
  for (;;) {
    std::vector<std::string> args(step.args);
    args.push_back("--device");
    args.push_back(std::to_string(gpu.index));
    args.push_back("--seed");
    args.push_back(std::to_string(attempt_seed()));
    if (from >= 0) {
      args.push_back("--from");
      args.push_back(std::to_string(from));
    }
    args.insert(args.begin(), "--worker");

    {
      std::lock_guard<std::mutex> lk(state_mutex);
      // Forgets the unit of the previous attempt, so a worker that dies before reporting one is
      // not blamed on it.
      cur_sm = -1;
    }
    Child child;
    std::string err;
    if (!child.start(exe_path, args, err)) {
      JsonWriter w;
      w.begin_object().kv("ev", "error").kv("msg", err).end();
      push(si, w.text());
      return "error";
    }

    // Silence is measured on the monotonic clock, so a change of the system time cannot look like
    // a hang.
    double last_output = mono_now();
    bool ended = false, crashed = false, failed = false, cut = false;
    int target = -1;
    const double hang_limit = hang_s.load();
    std::string raw;
    for (;;) {
      // A negative result ends reading and 1 means a line arrived. Other results fall through to
      // the stop and hang checks, so those also work while the worker is silent.
      int r = child.read_line(raw, 300);
      if (r < 0) break;
      if (r == 1) {
        std::string line = trim(raw);
        if (!line.empty()) {
          last_output = mono_now();
          // Text that is not a JSON object is wrapped in a log record, cut to 400 bytes. It still
          // counts as a sign of life, unlike blank lines.
          if (line.front() != '{' || line.back() != '}') {
            JsonWriter w;
            w.begin_object().kv("ev", "log").kv("text", line.substr(0, 400)).end();
            push(si, w.text());
          } else {
            push(si, line);
            consume(step, line);
            std::string ev = json_string(line, "ev");
            if (ev == "crash") {
              crashed = true;
              target = static_cast<int>(json_number(line, "target", -1));
            } else if (ev == "end") {
              ended = true;
            } else if (ev == "error") {
              failed = true;
            }
            if (term && echoed_event(ev, line)) {
              std::printf("    %s\n", line.c_str());
              std::fflush(stdout);
            }
          }
        }
      }
      // Checked after every line too, so a worker that never stops talking can still be stopped.
      if (stopping.load()) {
        child.kill();
        cut = true;
        break;
      }
      if (mono_now() - last_output > hang_limit) {
        child.kill();
        {
          std::lock_guard<std::mutex> lk(state_mutex);
          // Only isolate steps run one SM at a time, so only there does cur_sm name the unit that
          // hung.
          target = isolate ? cur_sm : -1;
        }
        char msg[96];
        std::snprintf(msg, sizeof msg, "GPU stopped responding (no output for %g s)", hang_limit);
        JsonWriter w;
        w.begin_object().kv("ev", "crash").kv("kind", "hang").kv("target", target).kv("msg", msg).end();
        push(si, w.text());
        consume(step, w.text());
        crashed = true;
        cut = true;
        break;
      }
    }
    // Reached from each exit of the read loop, so the old worker is collected before another one
    // starts.
    int code = child.wait();

    // cut tells a worker killed here from one that ended by itself; if the stop arrives after the
    // output has ended, the outcome is still judged below.
    if (cut && stopping.load()) {
      status = "stopped";
      break;
    }
    // Output that ends without an end, crash or error record means the process died unannounced,
    // so it is recorded as a crash with its exit code.
    if (!ended && !crashed && !failed) {
      {
        std::lock_guard<std::mutex> lk(state_mutex);
        target = isolate ? cur_sm : -1;
      }
      JsonWriter w;
      w.begin_object()
          .kv("ev", "crash")
          .kv("kind", "exit")
          .kv("target", target)
          .kv("msg", "test process ended unexpectedly (code " + std::to_string(code) + ")")
          .end();
      push(si, w.text());
      consume(step, w.text());
    } else if (!crashed) {
      if (failed && status == "ok") status = "error";
      break;
    }

    // Stays crash even when a resumed worker later finishes well, since the other outcomes of a
    // finished attempt replace only ok.
    status = "crash";
    if (term) {
      if (target >= 0)
        std::printf("    CRASH on SM %d\n", target);
      else
        std::printf("    CRASH\n");
      std::fflush(stdout);
    }
    int next;
    bool may_resume;
    {
      std::lock_guard<std::mutex> lk(state_mutex);
      if (cpu_iso) {
        // Resumes after the last CPU seen: 5 gives 6. With no CPU seen, -1 ends the step.
        next = last_cpu >= 0 ? last_cpu + 1 : -1;
        may_resume = true;
      } else {
        // A crash on target 7 resumes at 8, so the faulty unit is not run again.
        next = target >= 0 ? target + 1 : cur_sm;
        may_resume = isolate;
      }
    }
    // Twelve resumes allow at most 13 workers per step, which bounds a step whose units keep
    // crashing.
    if (!may_resume || resumes >= 12 || next < 0 || stopping.load()) break;
    ++resumes;
    from = next;
    if (gpu.sms < 1 || next > 1023) break;
    push(si, "{\"ev\":\"resume\",\"from\":" + std::to_string(next) + "}");
    // The pause lets the driver recover; a stop during it ends the step without a new worker.
    double until = mono_now() + resume_pause_ms.load() / 1000.0;
    while (mono_now() < until && !stopping.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stopping.load()) {
      status = "stopped";
      break;
    }
  }
  return status;
}
