/*
 * Sends one POST through libcurl and turns whatever comes back into a single result. http_post
 * owns the deadline, the redirect rule and the error text; perform makes one request on a fresh
 * handle and follows nothing itself, so a redirect target comes back to http_post to be checked
 * first. The callbacks run inside curl_easy_perform and end a transfer by their return value: too
 * much body, too many header bytes, or the caller's stop flag. A body cut at the cap is therefore
 * a libcurl error that http_post has to tell apart from a real one.
 */
#include "agent/alerts/http_post.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "agent/config/secret_text.h"
#include "common/version.h"

namespace {

// The body of one request, filled by on_body; `cut` tells a full buffer from a failed transfer.
struct Answer {
  std::string text;
  bool cut = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t bytes = size * n;
  // text never grows past the cap, so this subtraction cannot wrap. With 16000 bytes held, room is
  // 384: a piece of 1000 bytes adds 384 and ends the transfer.
  size_t room = kMaxAnswerBytes - a->text.size();
  if (bytes > room) {
    // Enough to know what the receiver said; a receiver that keeps sending is cut off here.
    a->text.append(data, room);
    a->cut = true;
    // A count other than the one offered makes libcurl stop with CURLE_WRITE_ERROR.
    return 0;
  }
  a->text.append(data, bytes);
  return bytes;
}

// Headers count against a cap of their own: a receiver that sends header lines without end is
// cut off as soon as it is clearly not answering.
size_t on_header(char*, size_t size, size_t n, void* user) {
  auto* total = static_cast<size_t*>(user);
  *total += size * n;
  // Stopping here leaves Answer::cut false, so http_post reports an error instead of taking it for
  // a capped body.
  return *total > kMaxAnswerHeadBytes ? 0 : size * n;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which http_post reports as
// "stopped". Without a stop flag the request is bounded by its timeout alone.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stop = static_cast<const std::atomic<bool>*>(user);
  return stop && stop->load() ? 1 : 0;
}

struct Origin {
  std::string scheme, host, port;
};

// CURLU_DEFAULT_PORT fills in the scheme's own port, so an https address without a port equals one
// with :443. The host is lowercased because host names ignore case. An address that cannot be
// parsed gives false, which same_origin treats as a different origin.
bool origin_of(const std::string& url, Origin& o) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart p, std::string& out, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u, p, &v, flags) != CURLUE_OK) return false;
    out = v;
    // The string from curl_url_get belongs to the caller, so it is copied and then freed.
    curl_free(v);
    return true;
  };
  ok = ok && part(CURLUPART_SCHEME, o.scheme, 0) && part(CURLUPART_HOST, o.host, 0) &&
       part(CURLUPART_PORT, o.port, CURLU_DEFAULT_PORT);
  curl_url_cleanup(u);
  for (char& c : o.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ok;
}

bool same_origin(const std::string& a, const std::string& b) {
  Origin x, y;
  return origin_of(a, x) && origin_of(b, y) && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

// Proxies named in the environment are honoured, but never for this machine itself.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env && *env ? std::string(env) + "," : std::string();
  return list + "localhost,127.0.0.1,::1";
}

struct Attempt {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string redirect;
  std::string error;
};

Attempt perform(const HttpPost& req, const std::string& url, long timeout_ms, Answer& answer) {
  Attempt at;
  CURL* c = curl_easy_init();
  if (!c) {
    at.code = CURLE_FAILED_INIT;
    at.error = "libcurl cannot start a request";
    return at;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const std::string& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  if (!req.content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + req.content_type).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no waiting for a "100 Continue" that may never come
  std::string agent = std::string("kovrad/") + kVersion;
  std::string no_proxy = no_proxy_list();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The body and the caller's headers go along with a redirect, so http_post must check the target
  // before anything is sent there.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Timeouts must not rely on signals in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so req.body must stay unchanged until the request is done.
  // The explicit size lets the body hold zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  size_t head_bytes = 0;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &head_bytes);
  // The progress callback is off by default; without this line on_progress would not run and a
  // stop would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(req.stop));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  at.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &at.status);
  // The absolute address a redirect would lead to. The string belongs to the handle, so it is
  // copied before the cleanup.
  char* loc = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) at.redirect = loc;
  if (at.code != CURLE_OK) at.error = errbuf[0] ? errbuf : curl_easy_strerror(at.code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return at;
}

std::once_flag g_init;

}  // namespace

void http_post_global_init() {
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpPostResult http_post(const HttpPost& req) {
  http_post_global_init();
  HttpPostResult r;
  std::vector<std::string> secrets = url_secrets(req.url);
  for (const std::string& s : header_secrets(req.headers)) secrets.push_back(s);
  // One end time for the whole chain of redirects, on a clock that changes to the wall time do not
  // move.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(req.timeout_ms);
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    // This also keeps 0 from reaching perform, where libcurl would read it as no time limit.
    if (left <= 0) {
      r.error = "timed out";
      return r;
    }
    Answer answer;
    Attempt at = perform(req, url, left, answer);
    r.status = static_cast<int>(at.status);
    r.answer = std::move(answer.text);
    r.answer_cut = answer.cut;
    // A 2xx whose answer was cut at the cap still arrived; the rest was not wanted.
    bool got_ok = at.status >= 200 && at.status <= 299;
    if (got_ok && (at.code == CURLE_OK || (at.code == CURLE_WRITE_ERROR && answer.cut))) {
      r.ok = true;
      return r;
    }
    if (at.code == CURLE_ABORTED_BY_CALLBACK) {
      r.error = "stopped";
      return r;
    }
    // A capped body is the one error that passes this point, so a 404 with a long page is still
    // reported by its status and a redirect with a long page is still followed.
    if (at.code != CURLE_OK && !(at.code == CURLE_WRITE_ERROR && answer.cut)) {
      r.error = scrub_secrets(at.error, secrets);
      return r;
    }
    if (at.status >= 300 && at.status <= 399 && !at.redirect.empty()) {
      if (!same_origin(url, at.redirect)) {
        r.error = "HTTP " + std::to_string(at.status) + ": redirect to another host refused";
        return r;
      }
      // hop starts at 0, so with a limit of 3 the hops 0, 1 and 2 may go on and a redirect at hop
      // 3 ends here: four requests at most.
      if (hop + 1 > kMaxRedirects) {
        r.error = "too many redirects";
        return r;
      }
      // The new address may hold keys of its own, so it joins what is scrubbed from later error
      // texts.
      secrets.push_back(at.redirect);
      url = at.redirect;
      continue;
    }
    r.error = "HTTP " + std::to_string(at.status);
    return r;
  }
}
