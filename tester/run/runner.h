// The tester's orchestrator: one Runner lives for the whole process and owns the run thread, the
// sampler thread, the run record, the run journal and the data files. The run itself is a plain
// RunRecord changed by the functions of run_record.h; the Runner adds the threads, locks and files.
//
// Concurrency contract
// - Every public method may be called from any thread (HTTP connection threads, the terminal mode)
//   at any time; locks are taken inside. Only the run thread runs steps; only the sampler thread
//   samples telemetry; one start is checked and set up at a time (start_mutex_).
// - state_mutex_ guards rec_ (the run record). It is never held across a file write, a worker
//   start or a wait, so the state document never waits on the disk.
// - journal_mutex_ guards journal_ and orders the records: push() takes it first, then state_mutex_
//   briefly to number the record, and writes the line after releasing state_mutex_.
// - Lock order: start_mutex_ -> thread_mutex_ -> journal_mutex_ -> state_mutex_. log_mutex_ (one
//   kernel-log read at a time) is taken before state_mutex_ and never held while lines are handled. CoreFiles and DeviceInfo have their own
//   locks, always taken last, and call back into nothing.
// - The atomics (running_, stopping_, ...) are read without a lock; the settings may change at any
//   time and apply from their next use.
// - The observer is set before a run starts and called from the run thread with no lock held.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/stop_temp.h"
#include "tester/coremap/core_files.h"
#include "tester/device/device_info.h"
#include "tester/coremap/kernel_log.h"
#include "tester/coremap/own_faults.h"
#include "tester/plan/plans.h"
#include "tester/run/run_observer.h"
#include "tester/run/run_record.h"

// Runs started within one second share the time part of their id; each gets its own journal.
inline constexpr int kMaxSameSecondRuns = 1000;

// Creates `runs_dir`/<id>.jsonl for a new run, never opening an existing file or a link: `id`
// becomes `base`, or `base` followed by "-2", "-3" ... when an earlier run took the name.
// Null (and the run goes on without a file) when none can be created.
FILE* create_journal(const std::string& runs_dir, const std::string& base, std::string& id);

class Child;

class Runner {
 public:
  // `log_source` says where the kernel log is read (tests point it at fixtures or the simulated log).
  Runner(const std::string& exe_path, const std::string& data_dir,
         KernelLogSource log_source = kernel_log_source_from_env());
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // --- run lifecycle ---
  // Selects the steps of a preset (and "tests" for "lista") and starts the run thread.
  // Empty string when the run started, else the reason it was refused.
  std::string start(const std::string& preset, int device, double stop_temp, const std::string& tests);
  // Starts a run of already selected steps (stop_temp is held within clamp_stop_temp here).
  std::string launch(const std::string& preset, const std::vector<Step>& steps, const GpuDesc& gpu,
                     double stop_temp);
  void stop();
  void wait();
  bool is_running() const { return running_.load(); }

  // --- settings a caller may change before starting a run ---
  void set_observer(RunObserver* o) { observer_.store(o); }
  void set_hang_limit(double seconds) { hang_s_.store(seconds); }  // silence that counts as a hung worker
  void set_resume_pause_ms(int ms) { resume_pause_ms_.store(ms); }  // pause before restarting after a crash
  void set_sample_ms(int ms) { sample_ms_.store(ms); }              // sampler period
  void set_xid_wait(double seconds) { xid_wait_s_.store(seconds); }  // the map step's wait for a fault's line

  // --- documents ---
  std::string run_id() const;
  std::string last_summary() const;
  // Steps of the current or last run that ended with status "error".
  uint32_t steps_not_run() const;
  std::string state_json(uint64_t since) const;
  std::string history_json() const;
  bool report(const std::string& id, std::string& out) const;
  std::string info_json(bool refresh);
  // The cards the last information refresh found.
  std::vector<GpuDesc> cards() const;
  std::string live_json() const;
  std::string cores_json() const;

  // --- core files and driver incidents ---
  double reset_time(const std::string& cls) const;
  void reset_cores(const std::string& cls);
  bool incident_seen(const std::string& ts) const;
  // Appends the incidents of the driver's Xid lines among `lines`.
  void xid_incidents(const std::vector<std::string>& lines, bool in_run);
  // Reads the kernel log lines that are new since the last import and records their Xid incidents:
  // a line logged after the open run started is the run's, whenever it is read.
  void import_journal();

 private:
  // Resets the run record, opens the journal and pushes the run header; `launch` then starts
  // the thread on `run`. Returns the clamped stop temperature.
  double prepare_run(const std::string& preset, const std::vector<Step>& steps, const GpuDesc& gpu,
                     double stop_temp);
  // The run thread's body and its stages.
  void run(std::vector<Step> steps, GpuDesc gpu);
  std::string run_step(size_t i, const Step& step, const GpuDesc& gpu);
  // Locks the step's clock or releases an earlier lock; "skipped" when the lock failed, else "".
  std::string clock_stage(int si, const Step& step, const GpuDesc& gpu);
  struct Attempt {
    bool not_started = false;
    bool ended = false, crashed = false, failed = false, cut = false;
    int target = -1;  // SM (or -1) the crash names
    int code = 0;     // the worker's exit code
  };
  // Starts one worker for the step (from unit `from` when >= 0) and follows it to its end.
  Attempt worker_attempt(int si, const Step& step, const GpuDesc& gpu, int from);
  // Its stages: the worker's lines until it ends, a stop is asked or it stays silent past the hang
  // limit; one line taken into the run; a crash the Runner sees itself (a hang, an unexpected
  // exit), which on an isolation step names the SM under test.
  void follow_worker(int si, const Step& step, Child& child, Attempt& a);
  void take_worker_line(int si, const Step& step, const std::string& line, Attempt& a);
  void record_crash(int si, const Step& step, const char* kind, const std::string& msg, Attempt& a);
  // After a crash: the unit to restart from, or -1 when the step ends here.
  int resume_from(const Step& step, const Attempt& a, const GpuDesc& gpu, int resumes);
  // Sleeps the resume pause; false when a stop came during it.
  bool resume_pause();
  void release_clock(const GpuDesc& gpu);
  void finish_run(const GpuDesc& gpu);
  // The core-map step: a fault on every SM in turn, placed by the driver's Xid line.
  std::string run_map_step(int si, const GpuDesc& gpu);
  std::string map_faults(int si, const GpuDesc& gpu);
  struct MapLines;
  // New log lines during the map: other programs' errors become the run's incidents, the map's
  // own are marked known.
  MapLines read_map_lines();
  // Reads the log until it has been quiet a while; false when a stop came.
  bool settle_log();
  // A record of the map step, journalled and shown in the terminal.
  void map_note(int si, const std::string& record);
  void sampler();
  // The log thread: the first import right after start-up, then one a minute or when asked.
  void log_reader();
  // New kernel log lines (one reader at a time), and what becomes of them.
  std::vector<std::string> take_kernel_log();
  void account_log_lines(const std::vector<std::string>& lines);

  // Adds a record to the journal and the run's events (dropped when no run is active).
  void push(int step, const std::string& line);
  // Applies a worker line to the run record and writes the file lines it yields.
  void consume(const Step& step, const std::string& line);

  const std::string exe_path_;
  const std::string data_dir_;
  const KernelLogSource log_source_;
  DeviceInfo device_;
  CoreFiles files_;
  OwnFaults own_faults_;  // the map step's provoked faults

  std::atomic<double> hang_s_{120};
  std::atomic<int> resume_pause_ms_{1500};
  std::atomic<int> sample_ms_{1000};
  std::atomic<RunObserver*> observer_{nullptr};

  std::atomic<bool> running_{false}, stopping_{false}, temp_stop_{false}, sampler_exit_{false};
  std::atomic<double> stop_temp_{kStopTempDefault};
  std::atomic<int32_t> run_nvml_{-1};
  std::atomic<double> log_import_t_{0};      // last import; 0 asks the log thread for one now
  std::atomic<double> log_run_from_{0};      // start of the open run (Unix s); 0 when none
  std::atomic<bool> map_owns_log_{false};    // the map step reads the log itself
  std::atomic<double> xid_wait_s_{10};

  std::mutex start_mutex_;   // one start at a time (check, join and set-up)
  std::mutex thread_mutex_;  // guards run_thread_
  std::mutex journal_mutex_;
  FILE* journal_ = nullptr;  // guarded by journal_mutex_
  mutable std::mutex state_mutex_;
  RunRecord rec_;            // guarded by state_mutex_
  std::mutex log_mutex_;
  KernelLogCursor log_cursor_;  // guarded by log_mutex_
  std::thread run_thread_;
  std::thread sampler_thread_;
  std::thread log_thread_;
};
