#include "agent/agent_loop.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/accept_loop.h"
#include "agent/web/agent_state.h"
#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "agent/alerts/guard.h"
#include "agent/alerts/notify.h"
#include "agent/net/peers.h"
#include "agent/alerts/http_post.h"
#include "agent/alerts/outbound.h"
#include "agent/web/api_routes.h"
#include "common/alert_levels.h"
#include "common/connection_slots.h"
#include "common/listener.h"
#include "common/tester_files.h"
#include "common/version.h"

namespace {

constexpr SlotRule kSlots{32};
constexpr int kPeerPauseS = 10;

// The signal handler may only store the flag and write one byte; the main thread, which
// watches the pipe, does the waking.
std::atomic<std::atomic<uint8_t>*> g_running{nullptr};
std::atomic<int> g_stop_write{-1};
static_assert(std::atomic<std::atomic<uint8_t>*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop handler relies on lock-free atomics");

void on_stop_signal(int) {
  int saved = errno;
  if (auto* r = g_running.load()) r->store(0);
  int fd = g_stop_write.load();
  if (fd >= 0) (void)!::write(fd, "x", 1);
  errno = saved;
}

void install_signals(AgentState& st, int write_fd) {
  g_running = &st.running;
  g_stop_write = write_fd;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGCHLD, SIG_IGN);  // notification helpers and kovra-gpu are never waited for
  std::signal(SIGPIPE, SIG_IGN);
}

// -1 with errno set when the socket cannot be had, -2 when `bind` is not a dotted IPv4 address.
int open_listener(const Config& cfg) {
  uint32_t addr = 0;
  // A host name or a typo must not quietly open the agent to every interface: "0.0.0.0" says so.
  if (!parse_ipv4(cfg.bind, addr)) return -2;
  // Non-blocking: the accept loop takes every waiting connection until the queue is empty.
  return listen_tcp4(addr, cfg.port, 16, true);
}

void sampling_thread(const Config& cfg, AgentState& st) {
  Collector col(cfg);
  auto period = std::chrono::milliseconds(cfg.interval_ms < 250 ? 250 : cfg.interval_ms);
  while (st.running) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t last = st.last_client;
    col.sample(last != 0 && steady_seconds() - last < kFullModeSeconds);
    if (Guard* g = st.guard.load()) g->step(col.readings);
    publish_sample(st, col.doc, col.point, col.held);
    std::unique_lock<std::mutex> lk(st.lock);
    st.wake.wait_until(lk, t0 + period, [&] { return !st.running; });
  }
}

// One peer's loop: poll, then pause 10 s. Each peer has its own, so a peer that answers
// slowly (or drips its answer) delays nobody else.
void peer_loop(const Peer& peer, size_t index, AgentState& st, const PeerHooks& hooks) {
  PeerState ps;
  while (st.running) {
    poll_peer(peer.name, peer.url, ps, hooks, st.stop_fd);
    std::unique_lock<std::mutex> lk(st.lock);
    st.peer_up[index] = ps.failures == 0 ? 1 : 0;
    st.wake.wait_for(lk, std::chrono::seconds(kPeerPauseS), [&] { return !st.running; });
  }
}

void peers_thread(const Config& cfg, AgentState& st, Notifier& notifier) {
  PeerHooks hooks;
  hooks.raise_warn = [&](const std::string& kind, const std::string& text) {
    return st.alerts.add(alert_level::kWarn, kind, text, "");
  };
  hooks.resolve = [&](int64_t id, const std::string& text) { st.alerts.resolve(id, text); };
  hooks.notify_on = [&] {
    Guard* g = st.guard.load();
    return g ? g->notify_on() : cfg.guard.notify;
  };
  hooks.notify = [&](const std::string& t, const std::string& x, bool c) { notifier.post(t, x, c); };
  hooks.keep_going = [&] { return st.running != 0; };
  if (st.sender)
    hooks.forward = [&](const std::string& peer, int64_t id, const std::string& level, const std::string& text) {
      AlertOut a = peer_alert_out(peer, id, level, text, st.host_name, system_wall_seconds());
      if (alert_goes_out(cfg.alert_out, a)) st.sender->post(a);
    };
  {
    std::lock_guard<std::mutex> g(st.lock);
    st.peer_up.assign(cfg.peers.size(), -1);
  }
  std::vector<std::thread> loops;
  for (size_t i = 0; i < cfg.peers.size(); ++i) {
    try {
      loops.emplace_back(peer_loop, std::cref(cfg.peers[i]), i, std::ref(st), std::cref(hooks));
    } catch (const std::system_error&) {
      std::fprintf(stderr, "kovrad: cannot watch peer %s (no thread)\n", cfg.peers[i].name.c_str());
    }
  }
  {
    std::unique_lock<std::mutex> lk(st.lock);
    st.wake.wait(lk, [&] { return !st.running; });
  }
  for (auto& t : loops) t.join();
}

void start_connection(int c, const Config& cfg, AgentState& st) {
  // Every slot taken: a client that is still trickling its head in gives its slot up (its
  // thread ends at once); only then is the newcomer refused.
  if (!admit_connection(st.live, kSlots, st.readers)) {
    ::close(c);
    return;
  }
  ++st.live;
  {
    std::lock_guard<std::mutex> g(st.conn_lock);
    st.conns.insert(c);
  }
  auto finish = [&st](int fd) {
    {
      std::lock_guard<std::mutex> g(st.conn_lock);
      st.conns.erase(fd);
    }
    ::close(fd);
    --st.live;  // last touch of shared state: shutdown waits for this count to reach 0
  };
  try {
    std::thread([c, &cfg, &st, finish] {
      serve_connection(c, cfg, st);
      finish(c);
    }).detach();
  } catch (const std::system_error&) {
    finish(c);
  }
}

// Ends every pending read or write of the connection threads at once (a client that stopped
// reading would otherwise hold shutdown for its send time-outs).
void cut_connections(AgentState& st) {
  std::lock_guard<std::mutex> g(st.conn_lock);
  for (int fd : st.conns) ::shutdown(fd, SHUT_RDWR);
}

std::string display_name(const Config& cfg) {
  if (!cfg.name.empty()) return cfg.name;
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

int run_agent(Config& cfg) {
  AgentState st;
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("kovrad: pipe");
    return 1;
  }
  st.stop_fd = stop_pipe[0];
  st.tester = default_tester_link(st.stop_fd);
  st.tester_dir = tester_data_dir();
  std::vector<std::string> urls;
  for (const auto& p : cfg.peers) urls.push_back(p.url);
  st.senders = std::make_unique<PeerAddresses>(urls);
  std::string warning;
  st.admins = local_admins(cfg.admin_group, "kovrad", "admin_group in kovra.conf", std::getenv("SUDO_UID"), warning);
  if (!warning.empty()) std::fprintf(stderr, "kovrad: admin_group: %s\n", warning.c_str());

  // Large buffers (relayed answers of megabytes) come straight from the system and go back to
  // it when freed, instead of staying in the heap after a burst.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  Notifier notifier;
  auto notify = [&notifier](const std::string& t, const std::string& x, bool c) { notifier.post(t, x, c); };

  st.alerts.init(cfg.state_dir + "/alerts.jsonl", cfg.guard.alert_keep_days);
  // Alerts already stored were sent (or not) by the agent that raised them; only what happens
  // from now on goes out.
  http_post_global_init();
  st.host_name = display_name(Config{});
  st.agent_name = display_name(cfg);
  st.sender = make_alert_sender(cfg.alert_out, cfg.state_dir);
  st.alerts.set_listener([&st, &cfg](const Alert& a) {
    AlertOut o = alert_out_from(a, st.host_name, st.agent_name);
    if (alert_goes_out(cfg.alert_out, o)) st.sender->post(o);
  });
  GuardConfig base = cfg.guard;
  load_limits_file(cfg.guard, cfg.state_dir + "/limits.conf");
  auto guard = std::make_unique<Guard>(cfg.guard, base, st.alerts, cfg.state_dir, display_name(cfg), notify);
  guard->init();
  st.guard = guard.get();

  install_signals(st, stop_pipe[1]);

  int lfd = open_listener(cfg);
  if (lfd < 0) {
    if (lfd == -2)
      std::fprintf(stderr,
                   "kovrad: bad bind address \"%s\": give a dotted IPv4 address such as 127.0.0.1, "
                   "or 0.0.0.0 to listen on every interface\n",
                   cfg.bind.c_str());
    else
      std::perror("kovrad: bind/listen");
    st.guard = nullptr;
    g_running = nullptr;
    g_stop_write = -1;
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    return 1;
  }
  std::fprintf(stderr, "Kovra Monitor %s — (c) Kovra. Licență de utilizare gratuită; versiune beta, fără garanții.\n",
               kVersion);
  std::fprintf(stderr, "kovrad: listening on %s:%d\n", cfg.bind.c_str(), cfg.port);

  std::thread sampler(sampling_thread, std::cref(cfg), std::ref(st));
  std::thread peers(peers_thread, std::cref(cfg), std::ref(st), std::ref(notifier));

  accept_loop(lfd, st.running, st.stop_fd, [&](int c) { start_connection(c, cfg, st); });

  request_stop(st);
  sampler.join();
  peers.join();
  st.sender->stop();  // a delivery under way is abandoned; connection threads' posts are ignored from here
  guard->resume_all("Agentul s-a oprit; am reluat procesele ca să nu rămână blocate.");
  notifier.stop();  // what is still queued is dropped: the agent is going away
  st.guard = nullptr;
  ::close(lfd);
  // Connection threads use the guard, the config and this state: they all watch the stop
  // descriptor, so they end quickly; nothing is destroyed before the last one has.
  cut_connections(st);
  while (st.live > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  guard.reset();
  g_running = nullptr;
  g_stop_write = -1;
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
  return 0;
}
