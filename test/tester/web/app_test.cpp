// kovra-gpu in app mode, run as a program and spoken to over loopback HTTP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/json_scan.h"
#include "common/request_marker.h"
#include "common/text.h"
#include "test/support/raw_http.h"
#include "tester/base/child.h"

namespace {

namespace fs = std::filesystem;

// Filled by position in the calls below, as method, path, host, extra, body, so the order of the
// fields matters.
struct Request {
  std::string method = "GET";
  std::string path;
  std::string host;  // "" means localhost:<port>; "-" sends none
  std::string extra;  // more header lines, each ending in \r\n
  std::string body;
};

// Runs the real program as a child with its own directory and port, and talks to it over HTTP. A
// test calls launch() first, since the request helpers need a listening port.
class AppTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "kovra_app_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir + "/home");
    // Whatever the runner derives from HOME stays inside the test's directory.
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("TMPDIR", (dir + "/home").c_str(), 1);
    port = free_port();
  }
  void TearDown() override {
    // A polite end first: killing the app outright would orphan its worker.
    if (app.pid > 0) {
      ::kill(static_cast<pid_t>(app.pid), SIGTERM);
      // Wait before the directory goes, since a run that is being stopped still writes its closing
      // summary there.
      app.wait();
    }
    fs::remove_all(dir);
  }

  void launch() {
    std::string err;
    ASSERT_TRUE(app.start(KOVRA_GPU_EXE, {"--no-browser", "--port", std::to_string(port), "--data", dir + "/data"}, err))
        << err;
    // The address line comes once the socket listens.
    std::string line, want = "Kovra GPU: http://localhost:" + std::to_string(port) + "/  (Ctrl+C to quit)";
    for (int i = 0; i < 600 && line != want; ++i)
      if (app.read_line(line, 100) < 0) break;
    ASSERT_EQ(line, want);
  }

  // Builds the request byte for byte, so that tests can send heads a normal client would not, such
  // as one without Host. Content-Length is added only for a non-empty body: "dev=cpu" gives 7, an
  // empty POST gets no length line.
  HttpTestResp call(const Request& r) {
    std::string host = r.host.empty() ? "localhost:" + std::to_string(port) : r.host;
    std::string raw = r.method + " " + r.path + " HTTP/1.1\r\n";
    if (host != "-") raw += "Host: " + host + "\r\n";
    raw += r.extra;
    if (!r.body.empty()) raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(r.body.size()) + "\r\n";
    raw += "\r\n" + r.body;
    return http_test_parse(http_test_exchange(port, {raw}));
  }
  HttpTestResp get(const std::string& path) { return call({"GET", path, "", "", ""}); }
  // Adds the marker header, without which a POST is refused with 403; the checks of that refusal
  // use call() directly.
  HttpTestResp post(const std::string& path, const std::string& body = "") {
    return call({"POST", path, "", std::string("X-Kovra-GPU: ") + kRequestMarker + "\r\n", body});
  }
  // Polls the state until its status is `want` (a run ends within seconds of a stop).
  std::string wait_status(const std::string& want) {
    // The high since value asks for records far past the end, so a poll brings the status without
    // the list of events.
    std::string doc;
    // At most 300 polls, 100 ms apart, so about 30 s. The last document is returned even when the
    // status never came, so the caller has to check it.
    for (int i = 0; i < 300; ++i) {
      doc = get("/api/state?since=999999").body;
      if (json_string(doc, "status") == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return doc;
  }

  std::string dir;
  int port = 0;
  Child app;
};

// One running program serves all the checks, so the quit has to stay last.
TEST_F(AppTest, RequestChecks) {
  launch();
  HttpTestResp r = get("/api/info");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(json_string(r.body, "app"), "kovra-gpu");
  EXPECT_EQ(json_string(r.body, "os"), "linux");
  std::string tail = ",\"data_dir\":\"" + dir + "/data\"}";
  // Guards the subtraction below: with a shorter body it would wrap around and substr would throw.
  // The tail match also fixes data_dir as the last field of the answer.
  ASSERT_GE(r.body.size(), tail.size());
  EXPECT_EQ(r.body.substr(r.body.size() - tail.size()), tail);

  const std::string p = std::to_string(port);
  struct HostCase {
    std::string host;
    int status;
  };
  // The host must match exactly, in lower case and with the port the program listens on. Another
  // loopback address, a missing port or no Host line at all is refused like a foreign name.
  const HostCase hosts[] = {{"127.0.0.1:" + p, 200}, {"localhost:" + p, 200},   {"evil.example:" + p, 403},
                            {"localhost:1", 403},    {"localhost", 403},        {"-", 403},
                            {"LOCALHOST:" + p, 403}, {"127.0.0.2:" + p, 403}};
  for (const HostCase& h : hosts) {
    HttpTestResp hr = call({"GET", "/api/live", h.host, "", ""});
    EXPECT_EQ(hr.status, h.status) << h.host;
    if (h.status == 403) {
      EXPECT_EQ(hr.body, "{\"error\":\"bad host\"}") << h.host;
    }
  }

  const std::string marker = kRequestMarker;
  struct MarkerCase {
    std::string header;
    int status;
  };
  // The header name is matched without regard to case and blanks before the value are dropped, but
  // the value must be exact: one extra letter or a trailing space gives 403.
  const MarkerCase markers[] = {{"", 403},
                                {"X-Kovra-GPU: other\r\n", 403},
                                {"X-Kovra-GPU: " + marker + "x\r\n", 403},
                                {"X-Kovra-GPU: " + marker + " \r\n", 403},
                                {"X-Kovra-GPU:\r\n", 403},
                                {"X-Kovra: " + marker + "\r\n", 403},
                                {"x-KOVRA-gpu: " + marker + "\r\n", 200},
                                {"X-Kovra-GPU:    " + marker + "\r\n", 200}};
  for (const MarkerCase& m : markers) {
    HttpTestResp mr = call({"POST", "/api/stop", "", m.header, ""});
    EXPECT_EQ(mr.status, m.status) << m.header;
    EXPECT_EQ(mr.body, m.status == 200 ? "{\"ok\":true}" : "{\"error\":\"missing header\"}") << m.header;
  }
  // The host check comes first, even for a POST with the marker.
  EXPECT_EQ(call({"POST", "/api/stop", "evil:1", "X-Kovra-GPU: " + marker + "\r\n", ""}).body,
            "{\"error\":\"bad host\"}");

  // No marker is sent, yet the answer is 405 and not 403, so an unsupported method is turned down
  // without asking for the marker.
  r = call({"PUT", "/api/stop", "", "", ""});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "{\"error\":\"method not allowed\"}");
  // Start and quit are not found by GET, so a plain link or image cannot trigger them.
  for (const char* path : {"/nope", "/api/start", "/api/quit", "/api/info/x"}) {
    r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "{\"error\":\"not found\"}") << path;
  }
  EXPECT_EQ(post("/api/state").status, 404);

  // The page and the icon.
  r = get("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(r.headers["content-security-policy"],
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self'");
  // The page holds the marker in its script and sends it as a header, so the page and the program
  // must agree on the value.
  EXPECT_NE(r.body.find("'X-Kovra-GPU': MARKER"), std::string::npos);
  EXPECT_NE(r.body.find("const MARKER = '" + marker + "';"), std::string::npos);
  EXPECT_EQ(get("/index.html").body, r.body);
  HttpTestResp head = call({"HEAD", "/", "", "", ""});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers["content-length"], std::to_string(r.body.size()));
  EXPECT_EQ(head.headers["content-security-policy"], r.headers["content-security-policy"]);
  r = get("/icon.svg");
  EXPECT_EQ(r.headers["content-type"], "image/svg+xml");
  EXPECT_EQ(r.body.rfind("<svg", 0), 0u);

  EXPECT_EQ(post("/api/cores/reset", "dev=cpu").body, "{\"ok\":true}");
  // The dev value becomes part of the file name: cpu gives cores-reset-cpu.txt.
  EXPECT_TRUE(fs::exists(dir + "/data/cores-reset-cpu.txt"));
  EXPECT_EQ(post("/api/quit").body, "{\"ok\":true}");
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AppTest, RunLifecycle) {
  launch();
  // A card field that is not a card number is refused, not read as card 0, and nothing starts.
  for (const std::string bad : {"x", "1x", "-1", "0x1"}) {
    HttpTestResp b = post("/api/start", "preset=lista&tests=c_stress&device=" + bad);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.body, "{\"error\":\"device: '" + bad + "' is not a card number\"}") << bad;
  }
  HttpTestResp r = post("/api/start", "preset=lista&tests=c_stress&device=0&stop_temp=80");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"ok\":true}");
  r = post("/api/start", "preset=lista&tests=c_stress");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"a test is already running\"}");
  // Sent while the first run is still on, so an unknown plan is reported ahead of the running
  // test.
  EXPECT_EQ(post("/api/start", "preset=nope").body, "{\"error\":\"unknown test plan\"}");

  // Wait for the worker's first line so the run has several records.
  std::string all;
  for (int i = 0; i < 300; ++i) {
    all = get("/api/state?since=0").body;
    if (all.find("\"ev\":\"start\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(json_string(all, "status"), "running");
  const std::string id = json_string(all, "id");
  ASSERT_FALSE(id.empty());
  uint64_t total = static_cast<uint64_t>(json_number(all, "total", 0));
  // At least two records keep total - 2 from wrapping below zero. With a total of 3, since=2 has
  // to return record 2 and not record 1.
  ASSERT_GE(total, 2u);
  // Asking from the last record on gives that record alone, then only what came after.
  std::string tail = get("/api/state?since=" + std::to_string(total - 1)).body;
  EXPECT_NE(tail.find("\"events\":[{\"n\":" + std::to_string(total - 1) + ","), std::string::npos) << tail;
  EXPECT_EQ(tail.find("{\"n\":" + std::to_string(total - 2) + ","), std::string::npos) << tail;

  EXPECT_EQ(post("/api/stop").body, "{\"ok\":true}");
  std::string done = wait_status("done");
  ASSERT_EQ(json_string(done, "status"), "done");
  // Records count from 0, so the last one is total - 1; after the run it has to be the summary.
  std::string last = get("/api/state?since=" + std::to_string(static_cast<int>(json_number(done, "total", 1)) - 1)).body;
  EXPECT_EQ(json_string(last, "ev"), "summary") << last;
  EXPECT_EQ(json_string(last, "verdict"), "stopped");

  std::string hist = get("/api/history").body;
  EXPECT_EQ(json_string(hist, "id"), id);
  EXPECT_EQ(json_string(hist, "verdict"), "stopped");
  EXPECT_EQ(json_string(hist, "preset"), "lista");

  std::string file;
  // The report has to equal the journal file byte for byte, with or without dl=1, which only adds
  // the header that makes a browser save it.
  ASSERT_TRUE(read_file(dir + "/data/runs/" + id + ".jsonl", file));
  r = get("/api/report?id=" + id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/x-ndjson; charset=utf-8");
  EXPECT_EQ(r.body, file);
  EXPECT_EQ(r.headers.count("content-disposition"), 0u);
  r = get("/api/report?dl=1&id=" + id);
  EXPECT_EQ(r.body, file);
  EXPECT_EQ(r.headers["content-disposition"], "attachment; filename=\"kovra-gpu-" + id + ".jsonl\"");
  fs::create_directories(dir + "/data/x");
  // None of these may reach a file. Decoded, the second one is ../runs/ plus the id, which seen
  // from data/runs leads back to the real journal, so only a check of the id itself can refuse it.
  for (const std::string& bad : {id + ".jsonl", std::string("..%2Fruns%2F") + id, std::string("a.b"),
                                 std::string("x%2F..%2Fruns%2F") + id, std::string(""), std::string(41, '1')}) {
    r = get("/api/report?id=" + bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(r.body, "{\"error\":\"not found\"}") << bad;
  }

  EXPECT_EQ(post("/api/quit").status, 200);
  EXPECT_EQ(app.wait(), 0);
}

// SIGTERM during a run: the test is stopped, its journal closed with a summary, exit 0.
TEST_F(AppTest, TermSignalStopsTheRunAndExits) {
  launch();
  ASSERT_EQ(post("/api/start", "preset=lista&tests=c_stress").status, 200);
  std::string id = json_string(get("/api/state").body, "id");
  ASSERT_FALSE(id.empty());
  ::kill(static_cast<pid_t>(app.pid), SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  std::string file;
  ASSERT_TRUE(read_file(dir + "/data/runs/" + id + ".jsonl", file));
  // Trimming first drops the final line feed, so rfind finds the one before the last record. For
  // "a\nb\n" it finds position 1, and the text from 2 on, trimmed, is "b".
  std::string last = trim(file.substr(trim(file).rfind('\n') + 1));
  EXPECT_EQ(json_string(last, "ev"), "summary");
  EXPECT_EQ(json_string(last, "verdict"), "stopped");
}

TEST_F(AppTest, BusyPortPointsAtTheRunningInstance) {
  launch();
  Child second;
  std::string err;
  // Same port and data directory as the first instance, but started directly, because launch()
  // would wait for an address line that never comes.
  ASSERT_TRUE(second.start(KOVRA_GPU_EXE, {"--no-browser", "--port", std::to_string(port), "--data", dir + "/data"}, err));
  std::string out, line;
  while (second.read_line(line, 20000) == 1) out += line + "\n";
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(out, "kovra-gpu: port " + std::to_string(port) + " is busy - opening http://localhost:" +
                     std::to_string(port) + "/\n");
  // The first one is untouched.
  EXPECT_EQ(get("/api/live").status, 200);
}

}  // namespace
