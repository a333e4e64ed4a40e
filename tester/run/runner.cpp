// Runner construction, destruction, and starting and stopping a run.
#include "tester/run/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/json_writer.h"
#include "common/text.h"
#include "common/version.h"
#include "tester/base/clocks.h"

namespace {

std::string host_name() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  buf[sizeof buf - 1] = 0;
  return buf;
}

std::string local_run_id() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

FILE* create_journal(const std::string& runs_dir, const std::string& base, std::string& id) {
  for (int n = 1; n <= kMaxSameSecondRuns; ++n) {
    id = n == 1 ? base : base + "-" + std::to_string(n);
    // O_EXCL: an earlier run's journal is never opened again, let alone emptied; O_NOFOLLOW:
    // a link planted under the new name is not written through. Close-on-exec, so workers
    // never hold it open.
    int fd = ::open((runs_dir + "/" + id + ".jsonl").c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      FILE* f = ::fdopen(fd, "w");
      if (!f) ::close(fd);
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

Runner::Runner(const std::string& exe, const std::string& data, KernelLogSource src)
    : exe_path_(exe), data_dir_(data), log_source_(std::move(src)), device_(exe), files_(data) {
  make_dirs(data_dir_ + "/runs");
  files_.load();
  device_.refresh();
  sampler_thread_ = std::thread(&Runner::sampler, this);
  // journalctl may take seconds: the first import is not on the start-up path.
  log_thread_ = std::thread(&Runner::log_reader, this);
}

Runner::~Runner() {
  stopping_.store(true);
  wait();
  sampler_exit_.store(true);
  if (sampler_thread_.joinable()) sampler_thread_.join();
  if (log_thread_.joinable()) log_thread_.join();
  std::lock_guard<std::mutex> lk(journal_mutex_);
  if (journal_) std::fclose(journal_);
  journal_ = nullptr;
}

std::string Runner::start(const std::string& name, int device, double temp, const std::string& tests) {
  if (!is_run_preset(name)) return "unknown test plan";
  if (running_.load()) return "a test is already running";
  StepSelection sel;
  sel.preset = name;
  sel.tests = tests;
  sel.clock_lock = device_.clock_lock();
  std::vector<GpuDesc> gpus;
  device_.start_facts(gpus, sel.info_error, sel.disks);
  std::string cards;
  for (const GpuDesc& g : gpus) {
    cards += (cards.empty() ? "" : ", ") + std::to_string(g.index);
    if (g.index == device) {
      sel.gpu = g;
      sel.card_found = true;
    }
  }
  // A card number that is not there is named as such, not as a machine without cards.
  if (!sel.card_found && !gpus.empty() && sel.info_error.empty())
    sel.info_error = "no card " + std::to_string(device) + " on this machine (its cards: " + cards + ")";
  std::vector<Step> steps;
  std::string err = select_steps(sel, steps);
  if (!err.empty()) return err;
  return launch(name, steps, sel.gpu, temp);
}

std::string Runner::launch(const std::string& name, const std::vector<Step>& steps, const GpuDesc& gpu,
                           double temp) {
  // Two requests arriving together must not both pass the check below.
  std::lock_guard<std::mutex> start_lock(start_mutex_);
  if (running_.load()) return "a test is already running";
  std::lock_guard<std::mutex> lk(thread_mutex_);
  if (run_thread_.joinable()) run_thread_.join();
  prepare_run(name, steps, gpu, temp);
  run_thread_ = std::thread(&Runner::run, this, steps, gpu);
  return "";
}

double Runner::prepare_run(const std::string& name, const std::vector<Step>& steps, const GpuDesc& gpu,
                           double temp) {
  temp = clamp_stop_temp(temp);
  std::string id;
  FILE* new_journal = create_journal(data_dir_ + "/runs", local_run_id(), id);
  std::string plan_text = steps_json(steps);
  {
    std::lock_guard<std::mutex> jl(journal_mutex_);
    if (journal_) std::fclose(journal_);
    journal_ = new_journal;
    std::lock_guard<std::mutex> lk(state_mutex_);
    begin_run(rec_, id, name, plan_text, wall_now());
  }
  // Driver lines from now on are the run's; the log thread reads what came before at once.
  log_run_from_.store(wall_now());
  log_import_t_.store(0);
  stopping_.store(false);
  temp_stop_.store(false);
  stop_temp_.store(temp);
  run_nvml_.store(gpu.nvml);
  running_.store(true);

  JsonWriter w;
  w.begin_object()
      .kv("ev", "run")
      .kv("id", id)
      .kv("preset", name)
      .kv("version", kVersion)
      .kv("os", "linux")
      .kv("driver", device_.driver())
      .kv("cuda_version", device_.cuda_version())
      .kv("started", wall_now())
      .kv("stop_temp", temp)
      .kv("clock_lock", device_.clock_lock())
      .kv("host", host_name());
  w.key("gpu")
      .begin_object()
      .kv("index", gpu.index)
      .kv("name", gpu.name)
      .kv("bus", gpu.bus)
      .kv("cc", gpu.cc)
      .kv("sms", gpu.sms)
      .kv("vram_mb", gpu.vram_mb)
      .kv("max_clock", gpu.max_clock)
      .end();
  w.key("plan").raw(plan_text);
  w.end();
  push(-1, w.text());
  return temp;
}

void Runner::stop() { stopping_.store(true); }

void Runner::wait() {
  std::lock_guard<std::mutex> lk(thread_mutex_);
  if (run_thread_.joinable()) run_thread_.join();
}
