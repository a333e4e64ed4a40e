// Loopback HTTP receivers for the alert channel tests: each records what it got and answers as
// its handler says (at once, slowly, never, with a redirect, or with an endless body), in plain
// HTTP or over TLS with a certificate made for the test.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Reply {
  int status = 200;
  std::string headers;      // extra header lines, each ending in "\r\n"
  std::string body = "ok";
  int delay_ms = 0;         // wait this long before answering
  bool silent = false;      // never answer (until the receiver ends)
  size_t stream_bytes = 0;  // after the head, send this many bytes (no Content-Length)
};

class Receiver {
 public:
  using Handler = std::function<Reply(const std::string& request)>;
  // With `cert` and `key` (PEM files) it speaks TLS.
  explicit Receiver(Handler h, const std::string& cert = "", const std::string& key = "");
  ~Receiver();  // ends every connection at once
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Every request received whole (head and body), in order.
  std::vector<std::string> requests();
  // Connections accepted (a TLS handshake the client refused still counts here).
  int connections() const { return connections_; }
  size_t streamed() const { return streamed_; }  // body bytes sent by stream replies

 private:
  void serve(int fd);
  Handler handler_;
  bool tls_ = false;
  void* ctx_ = nullptr;  // SSL_CTX
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<size_t> streamed_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::thread> conns_;
};

// The head's first line and the body of a recorded request.
std::string request_line(const std::string& request);
std::string request_body(const std::string& request);
// The value of a header (name in any case), "" when absent.
std::string request_header(const std::string& request, const std::string& name);

// A certificate for 127.0.0.1 made with the openssl command in `dir` (cert.pem, key.pem).
// Fails the test when it cannot be made.
void make_test_certificate(const std::string& dir);
