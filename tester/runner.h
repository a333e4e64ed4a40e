// The tester's orchestrator: one Runner lives for the whole process and owns the run thread,
// the telemetry sampler, the run state and the data files. Every public method may be called
// from HTTP connection threads; locks are taken inside (state_mutex before files_mutex).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/nvml.h"
#include "tester/core_map.h"
#include "tester/kernel_log.h"
#include "tester/plans.h"

// What is known about one SM or one CPU hardware thread during a run.
struct BadCore {
  uint64_t mismatch = 0;
  uint32_t crash = 0;
  double first_t = -1;
  double last_t = -1;
  double first_temp = -1;
  double first_clk = -1;
  double first_power = -1;
  std::string first_step;
  uint32_t events = 0;
};

// Consecutive over-temperature samples of the card under test; three in a row stop the run.
struct TempWatch {
  int count = 0;
  // Feeds one sample; true when this sample makes the third consecutive hot one.
  bool sample(bool run_active, double temp, double limit);
};

class Runner {
 public:
  // `log_source` says where the kernel log is read (tests point it at fixtures).
  Runner(const std::string& exe_path, const std::string& data_dir, KernelLogSource log_source = {});
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // --- plans and catalog ---
  std::vector<Step> plan(const std::string& preset, const GpuDesc& gpu) const;
  std::vector<CatalogEntry> catalog(const GpuDesc& gpu, bool card) const;
  std::string catalog_json();

  // --- run lifecycle ---
  // Selects the steps of a preset (and "tests" for "lista") and starts the run thread.
  // Empty string when the run started, else the reason it was refused.
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests);
  // Starts a run of already selected steps (stop_temp is clamped to 60..95 here).
  std::string launch(const std::string& preset, const std::vector<Step>& steps, const GpuDesc& gpu,
                     double stop_temp);
  // Resets the run state, opens the journal and pushes the run header; `launch` then starts
  // the thread on `run`. Returns the clamped stop temperature.
  double prepare_run(const std::string& preset, const std::vector<Step>& steps, const GpuDesc& gpu,
                     double stop_temp);
  void stop();
  void wait();
  bool is_running() const { return running.load(); }
  // The run thread's body.
  void run(std::vector<Step> steps, GpuDesc gpu, double stop_temp);
  std::string run_step(size_t i, const Step& step, const GpuDesc& gpu);
  bool lock_clock(const GpuDesc& gpu, int mhz, std::string& method);
  void reset_clock(const GpuDesc& gpu);

  // --- step output ---
  void push(int step, const std::string& line);
  void consume(const Step& step, const std::string& line);
  // The four below expect state_mutex to be held by the caller.
  void note_bad(int sm, uint64_t n, bool crash, const Step& step);
  void note_cpu(int cpu, uint64_t n, bool crash, const Step& step);
  void save_result(const std::string& line, const Step& step);
  void add_incident(const std::string& line);

  // --- documents ---
  std::string summary_json(const std::string& verdict, const std::string& reason);
  std::string last_summary();
  std::string state_json(uint64_t since);
  std::string history_json() const;
  bool report(const std::string& id, std::string& out) const;

  // --- information and telemetry ---
  void refresh_info();
  std::string info_json(bool refresh);
  std::string live_json();
  void sampler();

  // --- Xid incidents and core map ---
  void load_smmap();
  double reset_time(const std::string& cls) const;
  void reset_cores(const std::string& cls);
  void xid_incidents(const std::vector<std::string>& lines, bool in_run);
  std::string cores_json();
  std::string run_map_step(size_t i, const GpuDesc& gpu);
  void import_journal();

  // --- settings a caller may change before starting a run ---
  std::atomic<double> hang_s{120};           // silence that counts as a hung worker
  std::atomic<int> resume_pause_ms{1500};    // pause before restarting after a crash
  std::atomic<int> sample_ms{1000};          // sampler period

  // --- members (non-atomic ones guarded by state_mutex unless noted) ---
  const std::string exe_path;
  const std::string data_dir;
  std::string status = "idle";
  std::string run_id;
  std::string preset;
  std::string plan_json = "[]";
  std::vector<std::string> events;
  FILE* journal = nullptr;
  double run_start = 0;
  int cur_step = -1;
  uint32_t crashes = 0, skipped = 0;
  uint64_t vram_errors = 0, pcie_errors = 0, ram_errors = 0, disk_errors = 0;
  std::map<int, BadCore> bad_sms, bad_cpus;
  std::set<int> isolated;
  std::vector<std::string> crash_list, bad_events, sys_results;
  std::string perf_line, vram_line, pcie_line;
  uint32_t incidents = 0;
  int32_t cur_sm = -1;
  int32_t last_cpu = -1;
  double cur_temp = -1, cur_clk = -1, cur_power = -1;
  bool clock_locked = false;
  std::string last_summary_doc;  // summary of the last finished run
  std::vector<std::string> xid_lines;

  // Information document and its inputs (guarded by state_mutex); capabilities fixed at construction.
  std::vector<DiskTarget> disks;
  std::vector<GpuDesc> gpus;
  std::string error;
  std::string cuda_version;
  std::string info;
  std::string live = "[]";
  bool nvml_ok = false;
  std::string clock_lock;  // "nvml" when clocks can be locked; fixed at construction

  // Core map and known incident stamps, guarded by files_mutex.
  SmMap smmap;
  std::set<std::string> seen_ts;
  std::atomic<double> log_import_t{0};
  const KernelLogSource log_source;
  KernelLogCursor log_cursor;  // guarded by log_mutex

  std::atomic<bool> running{false}, stopping{false}, temp_stop{false}, sampler_exit{false}, echo{false};
  std::atomic<double> stop_temp{87};
  std::atomic<int32_t> run_nvml{-1};

  Nvml nvml;
  mutable std::mutex state_mutex;
  mutable std::mutex files_mutex;

 private:
  std::mutex start_mutex;   // one start at a time (check, join and set-up)
  std::mutex thread_mutex;  // guards run_thread
  std::mutex log_mutex;     // one kernel-log import at a time
  std::mutex refresh_mutex; // one information refresh at a time
  std::thread run_thread;
  std::thread sampler_thread;
};
