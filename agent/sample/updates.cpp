/*
 * Counts pending upgrades by running a simulated apt-get and parsing the plan it prints. The
 * thread waits out the first delay, then alternates a query with a wait of `every_s_`, and readers
 * get a copy of the last counts under the lock. Counts of -1 mean unknown and travel from a failed
 * query up to refresh(), which decides whether they may replace an earlier answer.
 */
#include "agent/sample/updates.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "agent/platform/run_program.h"

UpdateCounts parse_apt_simulation(std::string_view text) {
  // Starts at zero, not the struct's -1: a plan with no "Inst" line means nothing is pending, not
  // unknown.
  UpdateCounts c{0, 0};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // "Inst name [old] (new origin:release/suite, origin:release/suite [arch])"
    if (line.substr(0, 5) != "Inst ") continue;
    // Counted before the parentheses are looked for, so a line without them is still an update,
    // just not a security one.
    ++c.updates;
    size_t open = line.find('(');
    size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    std::string_view origins = line.substr(open + 1, close - open - 1);
    bool security = false;
    // For "Ubuntu:24.04/noble-updates, Ubuntu:24.04/noble-security [amd64]" the suites are
    // "noble-updates" and "noble-security"; the flag makes the package count once however many
    // suites match.
    for (size_t slash = origins.find('/'); slash != std::string_view::npos; slash = origins.find('/', slash + 1)) {
      size_t end = origins.find_first_of(", [)", slash + 1);
      std::string suite(origins.substr(slash + 1, end == std::string_view::npos ? std::string_view::npos : end - slash - 1));
      std::transform(suite.begin(), suite.end(), suite.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (suite.find("security") != std::string::npos) security = true;
    }
    if (security) ++c.sec_updates;
  }
  return c;
}

std::string find_apt_get(const hw::Env& env) {
  if (env.apt_get == "-") return "";
  if (!env.apt_get.empty()) return env.apt_get;
  std::string p = env.path("/usr/bin/apt-get");
  return ::access(p.c_str(), X_OK) == 0 ? p : "";
}

UpdateCounts query_updates(const hw::Env& env, const std::atomic<bool>* cancel) {
  std::string apt = find_apt_get(env);
  if (apt.empty()) return {};
  // No lock is taken and nothing is changed: only the install plan is printed.
  hw::RunResult r = hw::run_program({apt, "-s", "-q", "-o", "Debug::NoLocking=1", "upgrade"}, env.apt_timeout_ms, cancel);
  if (!r.started || r.timed_out || r.exit_code > 0) return {};
  return parse_apt_simulation(r.out);
}

PendingUpdates::PendingUpdates(const hw::Env& env, double every_s, double first_after_s)
    : env_(env), every_s_(every_s), first_after_s_(first_after_s) {
  env_.cache = nullptr;
}

PendingUpdates::~PendingUpdates() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  // A query under way runs without the lock and watches this flag; `stop_` alone would be noticed
  // only after it ended, holding up the join.
  stopping_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PendingUpdates::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void PendingUpdates::refresh() {
  UpdateCounts c = query_updates(env_, &stopping_);
  std::lock_guard<std::mutex> g(mu_);
  // A failed query keeps the last answer: a slow mirror lock is no reason to say "unknown".
  if (c.updates >= 0 || latest_.updates < 0) latest_ = c;
}

UpdateCounts PendingUpdates::latest() const {
  std::lock_guard<std::mutex> g(mu_);
  return latest_;
}

void PendingUpdates::loop() {
  std::unique_lock<std::mutex> lk(mu_);
  wake_.wait_for(lk, std::chrono::duration<double>(first_after_s_), [this] { return stop_; });
  while (!stop_) {
    lk.unlock();
    refresh();
    lk.lock();
    wake_.wait_for(lk, std::chrono::duration<double>(every_s_), [this] { return stop_; });
  }
}
