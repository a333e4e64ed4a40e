/*
 * Talks to kovra-gpu over HTTP and launches it when it does not answer. start_gpu_test checks the
 * query's values, has ensure_tester bring the program up and then posts the form. ensure_tester
 * tries /api/info first, so a running copy is reused, and otherwise starts the first executable
 * candidate and polls. TesterLink carries the address, the search places and the cancel descriptor
 * through these calls; no other state is kept between them.
 */
#include "agent/net/tester_link.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/net/http_client.h"
#include "common/spawn.h"
#include "common/http_text.h"
#include "common/net_io.h"
#include "common/request_marker.h"
#include "common/stop_temp.h"
#include "common/text.h"

namespace {

constexpr int kTimeoutMs = 3000;

// Only letters, digits, ",", "-" and "_" may reach the tester's form.
bool plain_list(const std::string& s) {
  // An empty string passes, so a query without tests is accepted. "&", "=" and "%" fail, so a
  // value cannot add a field to the form, which start_gpu_test builds without escaping.
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// Sleeps `ms`, or less when the agent stops. False when it stopped.
bool pause_ms(int cancel_fd, int ms) {
  if (cancel_fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  // Only 0, the full wait, counts as a completed pause; any other result makes ensure_tester stop
  // polling.
  return wait_fd(cancel_fd, POLLIN, ms, -1) == 0;
}

}  // namespace

TesterLink default_tester_link(int cancel_fd) {
  TesterLink l;
  l.home = home_dir();
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // self_dir stays empty and tester_candidates leaves that place out.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    l.self_dir = exe.substr(0, exe.rfind('/') + 1);
  }
  // Another loopback port for kovra-gpu (a second copy, or tests); the host stays 127.0.0.1.
  const char* port = std::getenv("KOVRA_TESTER_PORT");
  if (port && *port) {
    char* end = nullptr;
    long p = std::strtol(port, &end, 10);
    // The whole value must be a number: "7881x" leaves `end` at the "x", and the default base is
    // kept.
    if (end && *end == 0 && p >= 1 && p <= 65535) l.base = "http://127.0.0.1:" + std::to_string(p);
  }
  l.cancel_fd = cancel_fd;
  return l;
}

std::vector<std::string> tester_candidates(const TesterLink& link) {
  std::vector<std::string> c;
  if (!link.self_dir.empty()) c.push_back(link.self_dir + "kovra-gpu");
  // Without a home folder there is no "~/.local/bin": "/.local/bin" is not the user's.
  if (!link.home.empty()) c.push_back(link.home + "/.local/bin/kovra-gpu");
  c.insert(c.end(), link.system_paths.begin(), link.system_paths.end());
  return c;
}

// A status other than 200 also gives false, and `out` is then emptied.
bool tester_get(const TesterLink& link, const std::string& path, std::string& out) {
  return http_request("GET", link.base + path, out, kTimeoutMs, "", "", link.cancel_fd);
}

bool tester_post(const TesterLink& link, const std::string& path, const std::string& body, std::string& out) {
  // http_call adds X-Kovra to a POST by itself, so only the second marker is passed. It starts
  // with "\r\n" because http_call appends it straight after the previous header.
  return http_request("POST", link.base + path, out, kTimeoutMs, std::string("\r\nX-Kovra-GPU: ") + kRequestMarker,
                      body, link.cancel_fd);
}

std::string ensure_tester(const TesterLink& link, std::string& info) {
  if (tester_get(link, "/api/info", info)) return "";
  std::string program;
  for (const auto& c : tester_candidates(link)) {
    // The first executable match is final: if launching it fails, later candidates are not tried.
    if (::access(c.c_str(), X_OK) == 0) {
      program = c;
      break;
    }
  }
  if (program.empty()) return "Testele hardware nu sunt instalate (lipsește kovra-gpu)";
  if (!spawn_detached({program, "--no-browser"}, false, true)) return "nu am putut porni testele";
  // The default 40 attempts with 250 ms pauses take about 10 s when each request fails at once; a
  // request that hangs can add up to 3 s.
  for (int i = 0; i < link.attempts; ++i) {
    if (tester_get(link, "/api/info", info)) return "";
    if (!pause_ms(link.cancel_fd, 250)) break;
  }
  return "Kovra GPU nu răspunde";
}

std::string start_gpu_test(const TesterLink& link, const std::string& query) {
  std::string preset = query_param(query, "preset", false).value_or("");
  if (preset.empty()) preset = "maxim";
  std::string tests = query_param(query, "tests", false).value_or("");
  if (!plain_list(preset) || !plain_list(tests)) return "bad request";  // before anything is started
  std::string info;
  std::string err = ensure_tester(link, info);
  if (!err.empty()) return err;
  std::string out;
  std::string form = "preset=" + preset + "&tests=" + tests + "&device=0&stop_temp=" + std::to_string(kStopTempDefault);
  if (!tester_post(link, "/api/start", form, out))
    return "testul nu a pornit (poate rulează deja unul)";
  return "";
}
