// Bounded load client for the tester's API: N clients on 127.0.0.1 alternate
// GET /api/state?since=<what they hold> and GET /api/live for a fixed time, the way open
// pages poll during a run. Prints requests per second and latency percentiles, and counts
// failed requests and gaps in the journal records each client receives.
// Usage: http_load PORT CLIENTS SECONDS
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  std::vector<double> ms;
  uint64_t failed = 0;
  uint64_t gaps = 0;
  uint64_t records = 0;
};

// One request on a fresh connection; the whole answer, or empty on any failure.
std::string fetch(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval tv{};
  tv.tv_sec = 15;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
      }
    }
  }
  ::close(fd);
  return out;
}

// The number after "key": in text at or after `from`; -1 when absent.
long long number_after(const std::string& text, const std::string& key, size_t from = 0) {
  size_t at = text.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + key.size() + 3);
}

void client(int port, Clock::time_point end, Result& res) {
  long long since = 0;
  bool state_turn = true;
  while (Clock::now() < end) {
    std::string path = state_turn ? "/api/state?since=" + std::to_string(since) : "/api/live";
    auto t0 = Clock::now();
    std::string resp = fetch(port, path);
    res.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    size_t body = resp.find("\r\n\r\n");
    if (resp.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) {
      ++res.failed;
    } else if (state_turn) {
      long long total = number_after(resp, "total", body);
      size_t events = resp.find("\"events\":[", body);
      if (total < 0 || events == std::string::npos) {
        ++res.failed;
      } else if (total < since) {
        since = 0;  // a new run started: begin again, as the page does
      } else if (total > since) {
        // Records must come back numbered from `since` up to total - 1, none missing.
        long long first = number_after(resp, "n", events);
        size_t last_at = resp.rfind("{\"n\":");
        long long last = last_at == std::string::npos ? -1 : std::atoll(resp.c_str() + last_at + 5);
        if (first != since || last != total - 1) ++res.gaps;
        res.records += static_cast<uint64_t>(total - since);
        since = total;
      }
    }
    state_turn = !state_turn;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: http_load PORT CLIENTS SECONDS\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int clients = std::clamp(std::atoi(argv[2]), 1, 256);
  int seconds = std::clamp(std::atoi(argv[3]), 1, 600);
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<Result> results(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, port, end, std::ref(results[static_cast<size_t>(i)]));
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> all;
  uint64_t failed = 0, gaps = 0, records = 0;
  for (const Result& r : results) {
    all.insert(all.end(), r.ms.begin(), r.ms.end());
    failed += r.failed;
    gaps += r.gaps;
    records += r.records;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("clients %d, %.1f s: %zu requests, %.0f req/s, latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", clients,
              elapsed, all.size(), all.size() / elapsed, pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back());
  std::printf("failed %llu, record gaps %llu, records received %llu\n", static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(records));
  return failed == 0 && gaps == 0 ? 0 : 1;
}
