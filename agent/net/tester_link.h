// Talking to the local kovra-gpu: relayed reads, starting it when it is not running, and
// starting or stopping a test.
#pragma once
#include <string>
#include <vector>

struct TesterLink {
  std::string base = "http://127.0.0.1:7880";
  std::string home;      // HOME, for ~/.local/bin/kovra-gpu
  std::string self_dir;  // directory of our own executable, with its trailing "/"
  // System-wide install places, tried after the two above.
  std::vector<std::string> system_paths = {"/usr/local/bin/kovra-gpu", "/usr/bin/kovra-gpu",
                                           "/opt/kovra-gpu/kovra-gpu"};
  int attempts = 40;     // polls of /api/info after starting it, 250 ms apart
  int cancel_fd = -1;    // readable once the agent stops
};

// The link the agent uses: HOME from the environment, the directory of /proc/self/exe, and the
// tester's port from KOVRA_TESTER_PORT when that holds a port number (7880 otherwise).
TesterLink default_tester_link(int cancel_fd);

// Places where kovra-gpu may be installed, in the order they are tried.
std::vector<std::string> tester_candidates(const TesterLink& link);

// Empty on success with the tester's /api/info answer in `info`; else the reason.
std::string ensure_tester(const TesterLink& link, std::string& info);

// GET relay; false when the tester does not answer.
bool tester_get(const TesterLink& link, const std::string& path, std::string& out);
// POST relay with both request markers and a form body.
bool tester_post(const TesterLink& link, const std::string& path, const std::string& body, std::string& out);

// Starts a test from the query's preset (default "maxim") and tests. Empty on success.
std::string start_gpu_test(const TesterLink& link, const std::string& query);
