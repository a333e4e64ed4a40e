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

#include "test/support/raw_http.h"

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
