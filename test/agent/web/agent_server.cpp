/*
 * Serves loopback connections for route tests from a temporary home directory. The constructor
 * fills cfg and st, start() opens the listener and the accept thread, and each accepted connection
 * gets a detached thread. The destructor ends the loop through the stop pipe and waits until
 * st.live says the connections are done. get() and post() exchange raw text with the port.
 */
#include "test/agent/web/agent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/web/api_routes.h"
#include "common/text.h"
#include "test/support/local_server.h"

AgentServer::AgentServer(bool with_guard) {
  cfg.state_dir = home.path + "/state";
  make_dirs(cfg.state_dir);
  st.tester_dir = home.path + "/tester";
  make_dirs(st.tester_dir);
  st.alerts.init(cfg.state_dir + "/alerts.jsonl", cfg.guard.alert_keep_days);
  if (with_guard) {
    // The callback writes to notes through this, so the object must stay in place while the guard
    // lives.
    guard = std::make_unique<Guard>(cfg.guard, cfg.guard, st.alerts, cfg.state_dir, "test-pc",
                                    [this](const std::string& t, const std::string& x, bool) { notes.emplace_back(t, x); });
    st.guard = guard.get();
  }
  if (::pipe(stop_pipe_) != 0) std::abort();
  st.stop_fd = stop_pipe_[0];
  st.tester.cancel_fd = st.stop_fd;
  st.tester.base = "http://127.0.0.1:1";  // nothing listens there unless a test says otherwise
  st.tester.home = home.path;
  st.tester.self_dir = home.path + "/";
  st.tester.system_paths = {home.path + "/system/kovra-gpu"};  // never the machine's own install
  st.tester.attempts = 2;
}

// The peer addresses are copied here; peers added to cfg later are missing from st.senders.
void AgentServer::start() {
  std::vector<std::string> urls;
  for (const auto& p : cfg.peers) urls.push_back(p.url);
  st.senders = std::make_unique<PeerAddresses>(urls);
  fd_ = open_test_listener(INADDR_LOOPBACK, 16, port_);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {st.stop_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0) continue;
      // The byte is left unread, so the pipe stays readable for others that watch stop_fd.
      if (p[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Counted before the thread exists, so the destructor cannot see zero while a connection is
      // about to start.
      ++st.live;
      std::thread([this, c] {
        serve_connection(c, cfg, st);
        ::close(c);
        --st.live;
      }).detach();
    }
  });
}

AgentServer::~AgentServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // Not joinable if the test never called start(). Joining first means no new connection can raise
  // st.live during the wait below.
  if (thread_.joinable()) thread_.join();
  while (st.live > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  st.guard = nullptr;
  if (fd_ >= 0) ::close(fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

// extra must be complete header lines, each ending in CRLF, because the blank line follows
// directly.
std::string AgentServer::get(const std::string& target, const std::string& extra) {
  return raw_exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                                 extra + "\r\n");
}

std::string AgentServer::post(const std::string& target, const std::string& extra) {
  return raw_exchange(port_, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                 "\r\nX-Kovra: 1\r\n" + extra + "\r\n");
}
