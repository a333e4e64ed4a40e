// kovrad's /metrics as Prometheus itself sees it: promtool accepts the live output, and a
// Prometheus server scraping a running kovrad answers a query with the agent's figure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "test/support/local_server.h"
#include "test/support/promtool.h"
#include "test/support/temp_dir.h"

extern char** environ;

namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// A child process with its output in `log`, killed and reaped at the end of the test.
struct Child {
  pid_t pid = -1;
  Child(std::vector<std::string> argv, const std::string& log, const std::vector<std::string>& env_extra = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> env = env_extra;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> a, ev;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) ev.push_back(s.data());
    ev.push_back(nullptr);
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), ev.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

std::string http_get(int port, const std::string& target) {
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n");
}

// Bounded wait (about `seconds`) until `ok` holds for the answer of `target`; returns the last body.
template <class Ok>
std::string wait_for(int port, const std::string& target, Ok ok, int seconds) {
  std::string body;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    body = body_of(http_get(port, target));
    if (ok(body)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return body;
}

// The value of the first sample line of `name` (no labels) in an exposition text.
std::string sample_value(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  return "";
}

}  // namespace

TEST(PrometheusScrape, LiveOutputPassesPromtoolAndAServerScrapesIt) {
  ASSERT_TRUE(have("promtool") && have("prometheus")) << "prometheus is not installed (scripts/deps.sh installs it)";
  TempDir home;
  int kport = free_port();
  Child kovrad({KOVRAD_EXE, "--port", std::to_string(kport)}, home.path + "/kovrad.log", {"HOME=" + home.path});
  ASSERT_GT(kovrad.pid, 0);
  auto sampled = [](const std::string& b) { return b.find("\nkovra_memory_total_bytes ") != std::string::npos; };
  std::string metrics = wait_for(kport, "/metrics", sampled, 30);
  ASSERT_TRUE(sampled(metrics)) << metrics;

  std::string lint;
  EXPECT_EQ(promtool_check(metrics, lint), 0) << lint << "\n" << metrics;

  // Memory size is fixed for the machine's life, so the scraped value must equal kovrad's own.
  std::string want = sample_value(metrics, "kovra_memory_total_bytes");
  ASSERT_FALSE(want.empty());

  int pport = free_port();
  write_file_atomic(home.path + "/prometheus.yml",
                    "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: kovrad\n    static_configs:\n      - targets: ['127.0.0.1:" +
                        std::to_string(kport) + "']\n");
  Child prom({"prometheus", "--config.file=" + home.path + "/prometheus.yml", "--storage.tsdb.path=" + home.path + "/tsdb",
              "--web.listen-address=127.0.0.1:" + std::to_string(pport), "--log.level=warn"},
             home.path + "/prometheus.log");
  ASSERT_GT(prom.pid, 0);
  std::string q = "/api/v1/query?query=kovra_memory_total_bytes%7Bjob%3D%22kovrad%22%7D";
  auto answered = [](const std::string& b) { return b.find("\"result\":[{") != std::string::npos; };
  std::string body = wait_for(pport, q, answered, 90);
  std::string log;
  read_file(home.path + "/prometheus.log", log);
  ASSERT_TRUE(answered(body)) << body << "\n" << log;
  EXPECT_NE(body.find("\"__name__\":\"kovra_memory_total_bytes\""), std::string::npos) << body;
  EXPECT_NE(body.find(",\"" + want + "\"]"), std::string::npos) << "want " << want << " in " << body;

  // Prometheus's own view of the target: up and scraped without errors.
  std::string up = wait_for(pport, "/api/v1/query?query=up%7Bjob%3D%22kovrad%22%7D",
                            [](const std::string& b) { return b.find(",\"1\"]") != std::string::npos; }, 30);
  EXPECT_NE(up.find(",\"1\"]"), std::string::npos) << up;
}
