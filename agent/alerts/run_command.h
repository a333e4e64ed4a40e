// Running a program the user named, with an argument vector and an environment (never through a
// shell), bounded in time, its output captured, and its exit status known even though the agent
// ignores SIGCHLD (which makes the kernel reap children unasked).
#pragma once
#include <atomic>
#include <string>
#include <vector>

struct CommandRun {
  bool started = false;
  bool timed_out = false;  // killed (with its process group) at the time limit or at a stop
  int exit_code = -1;      // when it exited by itself
  int signal = 0;          // when a signal ended it
  std::string output;      // standard output and error together, up to the cap
  bool output_cut = false;
  std::string error;       // why it did not start
};

// `argv[0]` is a path, or a name looked up in PATH. The program runs in a process group of its
// own with standard input on /dev/null; at `timeout_ms` (or once `stop` is true) the whole group
// is killed.
CommandRun run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeout_ms,
                       size_t max_output, const std::atomic<bool>* stop = nullptr);

// The agent's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
