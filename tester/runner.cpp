// Runner construction, destruction, and starting and stopping a run.
#include "tester/runner.h"

#include <ctime>
#include <unistd.h>

#include "common/json_writer.h"
#include "common/text.h"
#include "common/version.h"
#include "tester/run_time.h"

namespace {

// Sets up the runner, tears it down and takes it from a request to a running plan. start checks
// the request and selects the steps, then launch admits one run at a time, joins the previous
// thread, has prepare_run reset the shared state and push the header, and starts the new thread on
// run. stop only raises a flag that the run thread polls, and wait joins that thread; the
// destructor uses the two in that order.
std::string host_name() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  buf[sizeof buf - 1] = 0;
  return buf;
}

std::string local_run_id() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The reentrant variant fills a local struct, so threads converting times at once do not share a
  // buffer. The id also names the journal file, hence digits and a dash only.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

Runner::Runner(const std::string& exe, const std::string& data, KernelLogSource src)
    : exe_path(exe), data_dir(data), log_source(std::move(src)) {
  // Created first because prepare_run opens the journals inside this directory.
  make_dirs(data_dir + "/runs");
  nvml_ok = nvml.init();
  // Needs the result of nvml.init, so it must follow it.
  clock_lock = clock_lock_method(nvml_ok);
  load_smmap();
  {
    // Loaded before the lock is taken, so files_mutex is held only for the move.
    std::set<std::string> stamps = load_seen_ts(data_dir);
    std::lock_guard<std::mutex> lk(files_mutex);
    seen_ts = std::move(stamps);
  }
  import_journal();
  refresh_info();
  // Started last, because the thread works on this object and must find the members above filled
  // in.
  sampler_thread = std::thread(&Runner::sampler, this);
}

Runner::~Runner() {
  // Without this flag, wait would block until the whole plan had finished. The journal is closed
  // only after both threads have been joined.
  stopping.store(true);
  wait();
  sampler_exit.store(true);
  if (sampler_thread.joinable()) sampler_thread.join();
  std::lock_guard<std::mutex> lk(state_mutex);
  if (journal) std::fclose(journal);
  journal = nullptr;
}

std::vector<Step> Runner::plan(const std::string& name, const GpuDesc& gpu) const {
  return build_plan(name, gpu, clock_lock);
}

std::vector<CatalogEntry> Runner::catalog(const GpuDesc& gpu, bool card) const {
  std::vector<DiskTarget> d;
  {
    std::lock_guard<std::mutex> lk(state_mutex);
    // Copied so that build_catalog runs without the lock. clock_lock needs none, being fixed at
    // construction.
    d = disks;
  }
  return build_catalog(gpu, card, clock_lock, d);
}

std::string Runner::catalog_json() {
  std::lock_guard<std::mutex> lk(state_mutex);
  return info;
}

std::string Runner::start(const std::string& name, int device, double temp, const std::string& tests) {
  if (!is_run_preset(name)) return "unknown test plan";
  // An early refusal that saves selecting steps; launch repeats the check under start_mutex, and
  // that one decides.
  if (running.load()) return "a test is already running";
  StepSelection sel;
  sel.preset = name;
  sel.tests = tests;
  sel.clock_lock = clock_lock;
  {
    std::lock_guard<std::mutex> lk(state_mutex);
    for (const GpuDesc& g : gpus)
      if (g.index == device) {
        sel.gpu = g;
        sel.card_found = true;
        break;
      }
    // When no card has the requested index, sel.gpu keeps its defaults; select_steps gets this
    // error text and decides whether the run is refused.
    sel.info_error = error;
    sel.disks = disks;
  }
  std::vector<Step> steps;
  std::string err = select_steps(sel, steps);
  if (!err.empty()) return err;
  return launch(name, steps, sel.gpu, temp);
}

std::string Runner::launch(const std::string& name, const std::vector<Step>& steps, const GpuDesc& gpu,
                           double temp) {
  // Two requests arriving together must not both pass the check below.
  std::lock_guard<std::mutex> start_lock(start_mutex);
  if (running.load()) return "a test is already running";
  std::lock_guard<std::mutex> lk(thread_mutex);
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // terminates the process.
  if (run_thread.joinable()) run_thread.join();
  // Sets running before the thread exists, so the next launch is refused even if the new thread
  // has not been scheduled yet.
  double clamped = prepare_run(name, steps, gpu, temp);
  run_thread = std::thread(&Runner::run, this, steps, gpu, clamped);
  return "";
}

double Runner::prepare_run(const std::string& name, const std::vector<Step>& steps, const GpuDesc& gpu,
                           double temp) {
  // The limit is held within 60 to 95: 50 becomes 60 and 100 becomes 95.
  if (!(temp >= 60)) temp = 60;  // NaN lands here too
  if (temp > 95) temp = 95;
  std::string id = local_run_id();
  std::string plan_text = steps_json(steps);
  std::string cuda_text;
  {
    std::lock_guard<std::mutex> lk(state_mutex);
    events.clear();
    plan_json = plan_text;
    preset = name;
    run_id = id;
    status = "running";
    last_summary_doc.clear();
    run_start = wall_now();
    cur_step = -1;
    bad_sms.clear();
    bad_cpus.clear();
    isolated.clear();
    crash_list.clear();
    bad_events.clear();
    sys_results.clear();
    xid_lines.clear();
    perf_line.clear();
    vram_line.clear();
    pcie_line.clear();
    crashes = skipped = 0;
    vram_errors = pcie_errors = ram_errors = disk_errors = 0;
    incidents = 0;
    cur_sm = -1;
    last_cpu = -1;
    clock_locked = false;
    if (journal) std::fclose(journal);
    // "e": close-on-exec, so workers never hold the journal open.
    journal = std::fopen((data_dir + "/runs/" + id + ".jsonl").c_str(), "wbe");
    cuda_text = cuda_version;
  }
  // Both flags are cleared before the thread starts; a stop left over from the last run would
  // otherwise end this one before its first step.
  stopping.store(false);
  temp_stop.store(false);
  stop_temp.store(temp);
  run_nvml.store(gpu.nvml);
  running.store(true);

  JsonWriter w;
  w.begin_object()
      .kv("ev", "run")
      .kv("id", id)
      .kv("preset", name)
      .kv("version", kVersion)
      .kv("os", "linux")
      .kv("driver", nvml_ok ? nvml.driver : std::string())
      .kv("cuda_version", cuda_text)
      .kv("started", wall_now())
      .kv("stop_temp", temp)
      .kv("clock_lock", clock_lock)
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
  // Pushed after state_mutex is released and before the run thread exists, so the header precedes
  // the records of the steps. Step -1 marks a record that belongs to no step.
  push(-1, w.text());
  return temp;
}

// Takes no lock, so it works while another thread is blocked in wait with thread_mutex held.
void Runner::stop() { stopping.store(true); }

void Runner::wait() {
  std::lock_guard<std::mutex> lk(thread_mutex);
  if (run_thread.joinable()) run_thread.join();
}
