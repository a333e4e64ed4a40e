// Runs build/kovrad itself with HOME in a temp directory, for tests that talk to the real
// program over loopback.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "test/support/local_server.h"

// kovrad started with HOME = `home`, its standard error going to a file.
struct Kovrad {
  pid_t pid = -1;
  std::string err_path, out_path;
  // `path` is the child's PATH (tests put a fake notify-send first); `extra_env` are more
  // "NAME=value" entries.
  Kovrad(const std::string& home, const std::vector<std::string>& args, const std::string& path = "/usr/bin:/bin",
         std::vector<std::string> extra_env = {}) {
    err_path = home + "/stderr.txt";
    out_path = home + "/stdout.txt";
    // A restart in the same home must not see the previous run's lines.
    ::unlink(err_path.c_str());
    ::unlink(out_path.c_str());
    std::vector<std::string> argv = {KOVRAD_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string home_env = "HOME=" + home;
    // Everything the child needs is built before fork: other threads may hold the heap lock.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::string path_env = "PATH=" + path;
    std::vector<char*> env = {home_env.data(), path_env.data()};
    for (auto& e : extra_env) env.push_back(e.data());
    env.push_back(nullptr);
    const char* err_c = err_path.c_str();
    const char* out_c = out_path.c_str();
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(err_c, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      int out = ::open(out_c, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 0);
      ::execve(a[0], a.data(), env.data());
      ::_exit(127);
    }
  }
  ~Kovrad() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string stderr_text() {
    std::string s;
    read_file(err_path, s);
    return s;
  }
  // Bounded wait for a text on standard error.
  bool wait_stderr(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (stderr_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Exit status after a signal (bounded wait), or -1.
  int stop(int sig) {
    ::kill(pid, sig);
    for (int i = 0; i < 1000; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  int wait_exit() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

inline std::string get(int port, const std::string& target, const std::string& host = "") {
  std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n");
}

inline std::string post(int port, const std::string& target, bool marker = true) {
  return raw_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                (marker ? "X-Kovra: kovra\r\n" : "") + "\r\n");
}

