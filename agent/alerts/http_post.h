// One POST to a receiver chosen by the user (http or https, through libcurl): certificates
// checked against the system store (or a given authority file), a redirect followed only on the
// same scheme, host and port, the answer read up to a small cap, the whole exchange bounded.
#pragma once
#include <atomic>
#include <string>
#include <vector>

struct HttpPost {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string content_type;
  std::string body;
  int timeout_ms = 8000;    // the whole exchange, redirects included
  std::string ca_file;      // empty: the system's certificate store
  const std::atomic<bool>* stop = nullptr;  // true: give up at once
};

struct HttpPostResult {
  bool ok = false;    // a 2xx answer
  int status = 0;     // the last status received, 0 when none
  std::string error;  // why not, for a person; never holds the URL's secrets
  std::string answer;     // the start of the answer
  bool answer_cut = false;
};

inline constexpr size_t kMaxAnswerBytes = 16384;
inline constexpr size_t kMaxAnswerHeadBytes = 65536;
inline constexpr int kMaxRedirects = 3;

// Readies libcurl; call once before threads start (later calls do nothing).
void http_post_global_init();
HttpPostResult http_post(const HttpPost& req);
