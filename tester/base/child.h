// Child processes: workers, captured commands and the browser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Absolute path of the running executable.
std::string self_exe();

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `program` with stdout and stderr joined into one pipe and stdin on /dev/null.
  bool start(const std::string& program, const std::vector<std::string>& args, std::string& err);
  // 1: a line, 0: time-out with no complete line, -1: end of output and nothing left.
  int read_line(std::string& line, int timeout_ms);
  void kill();
  // Exit code, or -1 (ended by a signal, not reaped within 15 s, or no child).
  int wait();

  int64_t pid = 0;
  std::string buf;
  bool eof = false;
  int fd = -1;
};

// Runs argv (program first) and captures up to about 64 KiB of its output.
int run_capture(const std::vector<std::string>& argv, std::string& out, int timeout_ms);
// Hands the URL to the desktop's browser; silently does nothing without one.
void open_browser(const std::string& url);
