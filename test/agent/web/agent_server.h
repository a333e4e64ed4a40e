// The agent's HTTP side on 127.0.0.1 with a real alerts store and guard, for route tests: one
// thread per connection calling serve_connection, as the accept loop does.
#pragma once
#include <memory>
#include <thread>

#include "agent/web/agent_state.h"
#include "agent/config/config.h"
#include "agent/alerts/guard.h"
#include "test/support/temp_dir.h"

class AgentServer {
 public:
  // Tests adjust cfg and st (peers, web_dir, tester link) between construction and start().
  explicit AgentServer(bool with_guard = true);
  ~AgentServer();
  void start();  // after the test has adjusted cfg and st
  int port() const { return port_; }
  std::string get(const std::string& target, const std::string& extra = "");
  std::string post(const std::string& target, const std::string& extra = "");

  TempDir home;
  Config cfg;
  AgentState st;
  std::unique_ptr<Guard> guard;
  std::vector<std::pair<std::string, std::string>> notes;

 private:
  int fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};
