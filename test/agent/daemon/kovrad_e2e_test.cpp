// Runs build/kovrad itself with HOME in a temp directory and talks to it over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/text.h"
#include "test/agent/daemon/kovrad_process.h"
#include "test/support/local_server.h"
#include "test/support/temp_dir.h"

namespace {

// Bounded wait until the route answers something other than `not_this`.
std::string wait_body(int port, const std::string& target, const std::string& not_this) {
  std::string body;
  // Gives up after 500 pauses of 20 ms, about 10 s plus the time of the requests, and returns the
  // last body either way, so the caller has to check it. An empty body counts as not ready, even
  // when `not_this` is something else.
  for (int i = 0; i < 500; ++i) {
    body = body_of(get(port, target));
    if (body != not_this && !body.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return body;
}

}  // namespace

TEST(Kovrad, VersionPrintsTheNotice) {
  TempDir home;
  make_dirs(home.path + "/.config/kovra");
  // Neither line can be used as a setting, so the notice and exit code 0 must not depend on this
  // file.
  write_file_atomic(home.path + "/.config/kovra/kovra.conf", "port = nope\n\x01garbage\n");
  Kovrad k(home.path, {"--port", "1", "--version"});
  EXPECT_EQ(k.wait_exit(), 0);
  std::string out;
  ASSERT_TRUE(read_file(k.out_path, out));
  EXPECT_EQ(out.rfind("Kovra Monitor 1.2.1-beta\n", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

TEST(Kovrad, MustShowRun) {
  TempDir home;
  int port = free_port();
  make_dirs(home.path + "/.config/kovra");
  write_file_atomic(home.path + "/.config/kovra/kovra.conf",
                    "name = birou\nport = " + std::to_string(port) + "\ninterval_ms = 250\nculoare = verde\n");
  Kovrad k(home.path, {});
  // Requests may be sent only after this line appears; before it the port may not accept
  // connections yet. The port in the text also proves that the value from the file was used.
  ASSERT_TRUE(k.wait_stderr("kovrad: listening on 127.0.0.1:" + std::to_string(port) + "\n")) << k.stderr_text();
  // An unknown key is reported but does not keep the agent from starting.
  EXPECT_NE(k.stderr_text().find("ignor 'culoare = verde'"), std::string::npos) << k.stderr_text();
  EXPECT_NE(k.stderr_text().find("Kovra Monitor 1.2.1-beta"), std::string::npos);

  // The agent lists itself first, under its configured name and with an empty url.
  EXPECT_EQ(body_of(get(port, "/api/peers")).rfind("[{\"name\":\"birou\",\"url\":\"\",\"self\":true", 0), 0u);
  std::string alerts = body_of(get(port, "/api/alerts"));
  EXPECT_NE(alerts.find("\"alerts_only\":true"), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("\"os\":\"linux\""), std::string::npos) << alerts;
  EXPECT_NE(alerts.find("\"keep_days\":4}"), std::string::npos) << alerts;

  // This request comes over loopback like the others, so the refusal rests on the host name alone.
  std::string r = get(port, "/api/alerts", "evil.example:" + std::to_string(port));
  EXPECT_EQ(status_of(r), 403);
  EXPECT_EQ(body_of(r), "forbidden host");
  // Browsers send OPTIONS as a preflight before a cross-origin request with a custom header.
  // Refusing it, even for an accepted host, keeps a foreign page from going on to the real
  // request.
  r = raw_exchange(port, "OPTIONS /api/limits HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(status_of(r), 403);
  // The same change is sent twice: here without the X-Kovra header, which gives 403, and then with
  // it, which succeeds.
  r = post(port, "/api/limits?pause_gpu_temp=85", false);
  EXPECT_EQ(status_of(r), 403);
  EXPECT_EQ(body_of(r), "missing X-Kovra header");

  EXPECT_EQ(body_of(post(port, "/api/limits?pause_gpu_temp=85")), "{\"ok\":true,\"error\":\"\"}");
  std::string limits;
  ASSERT_TRUE(read_file(home.path + "/.local/state/kovra/limits.conf", limits));
  // The newlines on both sides pin the whole line, so a value such as 850 or a longer key would
  // not match.
  EXPECT_NE(limits.find("\npause_gpu_temp = 85\n"), std::string::npos) << limits;
  // A saved change also leaves an alert of level info, with tabs between the fields.
  EXPECT_NE(body_of(get(port, "/api/alerts.txt")).find("\tinfo\tLimitele au fost schimbate din aplicație."),
            std::string::npos);
  // An out-of-range value is answered with an error that names both the key and the value.
  EXPECT_NE(body_of(post(port, "/api/limits?pause_gpu_temp=200")).find("valoare greșită pentru pause_gpu_temp: 200"),
            std::string::npos);

  // The route answers {} until there is a first sample, so that body is passed as the one to wait
  // past.
  std::string metrics = wait_body(port, "/api/metrics", "{}");
  EXPECT_EQ(metrics.rfind("{\"v\":1,", 0), 0u) << metrics;
  std::string hist = wait_body(port, "/api/history?last=2", "");
  EXPECT_EQ(hist.rfind("{\"t\":[", 0), 0u) << hist;

  EXPECT_EQ(k.stop(SIGTERM), 0);
}

TEST(Kovrad, SigintStops) {
  TempDir home;
  int port = free_port();
  Kovrad k(home.path, {"--bind", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(k.wait_stderr("kovrad: listening on 127.0.0.1:" + std::to_string(port) + "\n"))
      << k.stderr_text();
  EXPECT_EQ(status_of(get(port, "/api/peers")), 200);
  EXPECT_EQ(k.stop(SIGINT), 0);
}

// A name or a typo would otherwise open the agent to the whole network.
TEST(Kovrad, BindThatIsNotADottedAddressIsRefused) {
  // The second value ends in the letter l, not the digit 1, which makes it a host name rather than
  // an address.
  for (const char* bind : {"localhost", "127.0.0.l", "not-an-address"}) {
    TempDir home;
    int port = free_port();
    Kovrad k(home.path, {"--bind", bind, "--port", std::to_string(port)});
    EXPECT_EQ(k.wait_exit(), 1) << bind;
    EXPECT_NE(k.stderr_text().find(std::string("kovrad: bad bind address \"") + bind + "\""), std::string::npos)
        << k.stderr_text();
    EXPECT_EQ(k.stderr_text().find("listening on"), std::string::npos) << bind;
  }
}

TEST(Kovrad, PortInUseExitsWithOne) {
  // This server keeps its port taken until the end of the test, as it is declared before the agent
  // and destroyed after it.
  LocalServer busy([](const std::string&) { return std::string(); });
  TempDir home;
  Kovrad k(home.path, {"--port", std::to_string(busy.port())});
  EXPECT_EQ(k.wait_exit(), 1);
  EXPECT_NE(k.stderr_text().find("kovrad: bind/listen: "), std::string::npos) << k.stderr_text();
  EXPECT_EQ(k.stderr_text().find("listening on"), std::string::npos);
}

TEST(Kovrad, PolledPeerAndStopWhilePeersThreadWaits) {
  // The offline count is covered by the peer unit tests; here the running agent polls a
  // configured peer's feed and still stops promptly while its peers thread waits.
  LocalServer peer([](const std::string&) { return LocalServer::reply(200, ""); });
  TempDir home;
  int port = free_port();
  make_dirs(home.path + "/.config/kovra");
  write_file_atomic(home.path + "/.config/kovra/kovra.conf",
                    "port = " + std::to_string(port) + "\npeer = sus | " + peer.base().substr(7) + "\n");
  Kovrad k(home.path, {});
  ASSERT_TRUE(k.wait_stderr("listening on"));
  // Waits up to about 5 s for the first poll. Stopping before it would not exercise a peers thread
  // that has already done a round.
  for (int i = 0; i < 500 && peer.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(peer.requests().empty());
  EXPECT_EQ(peer.requests()[0].rfind("GET /api/alerts.txt HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(body_of(get(port, "/api/peers")).find("\"name\":\"sus\",\"url\":\"" + peer.base() + "\""),
            std::string::npos);
  EXPECT_EQ(k.stop(SIGTERM), 0);
}

// Killing the agent in the middle of a stream of alert changes and limits saves never leaves a
// half-written file: both load whole at the next start.
TEST(Kovrad, SigkillDuringSavesLeavesWholeFiles) {
  TempDir home;
  int port = free_port();
  std::string state = home.path + "/.local/state/kovra";
  {
    // The inner block ends the first agent before its files are read and its port is used again.
    Kovrad k(home.path, {"--port", std::to_string(port)});
    ASSERT_TRUE(k.wait_stderr("listening on"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      // Odd and even rounds alternate between 85 and 86, so successive saves write different
      // content. The assertion above comes before the thread starts, since leaving the block with
      // an unjoined thread would end the test program.
      for (int i = 0; !stop; ++i) {
        post(port, std::string("/api/limits?pause_gpu_temp=") + (i % 2 ? "85" : "86"));
        post(port, "/api/alerts/ack?id=all");
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. The writer is told
    // to stop only after the kill, so that requests are still arriving when it lands.
    EXPECT_EQ(k.stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    writer.join();
  }
  std::string alerts, limits;
  ASSERT_TRUE(read_file(state + "/alerts.jsonl", alerts));
  ASSERT_TRUE(read_file(state + "/limits.conf", limits));
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back(), '\n');
  size_t lines = 0;
  for (size_t pos = 0; pos < alerts.size();) {
    size_t nl = alerts.find('\n', pos);
    std::string line = alerts.substr(pos, nl - pos);
    EXPECT_EQ(line.rfind("{\"id\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(limits.rfind("# Limite schimbate din aplicația Kovra", 0), 0u) << limits;
  // Either value is right, because the kill can fall after any round; the newline at the end of
  // the pattern rules out a cut line.
  EXPECT_TRUE(limits.find("pause_gpu_temp = 85\n") != std::string::npos ||
              limits.find("pause_gpu_temp = 86\n") != std::string::npos)
      << limits;

  // Same home and port as before, so this start loads the files the killed agent left.
  Kovrad again(home.path, {"--port", std::to_string(port)});
  ASSERT_TRUE(again.wait_stderr("listening on"));
  std::string doc = body_of(get(port, "/api/alerts"));
  size_t served = 0;
  for (size_t p = doc.find("\"id\":"); p != std::string::npos; p = doc.find("\"id\":", p + 1)) ++served;
  // The route serves at most 500 alerts: 620 lines on disk should give 500, and 40 lines should
  // give 40.
  EXPECT_EQ(served, std::min<size_t>(lines, 500)) << doc.substr(0, 200);
  EXPECT_EQ(again.stop(SIGTERM), 0);
}
