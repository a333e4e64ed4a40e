// A tiny HTTP server on 127.0.0.1 for tests: records every request and answers with what the
// handler returns (a whole raw response, status line included).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  // port 0 picks a free port.
  explicit LocalServer(Handler h, int port = 0);
  ~LocalServer();
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests();
  // Stops answering: further connections are refused.
  void stop();

  static std::string reply(int status, const std::string& body, const std::string& type = "text/plain");

 private:
  void loop();
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// A listening socket on `addr` (host byte order) with a free port; aborts the test run when
// the system refuses one. `flags` is 0 or SOCK_NONBLOCK.
int open_test_listener(uint32_t addr, int backlog, int& port, int flags = 0);

// Waits for a connection on `listen_fd` or for `wake_fd` to become readable: the accepted
// socket, -1 when nothing was accepted (try again), -2 once woken (stop).
int accept_until_woken(int listen_fd, int wake_fd);
// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// A raw request to 127.0.0.1:port; returns everything the server sent until it closed.
std::string raw_exchange(int port, const std::string& request);
// Status number of a raw response, or 0.
int status_of(const std::string& response);
// Body of a raw response (after the first blank line).
std::string body_of(const std::string& response);
