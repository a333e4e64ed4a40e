/*
 * Turns the configured alert targets into a flat list of channels and makes one delivery attempt
 * to one of them. The kind set while building the list decides the path in deliver: webhooks and
 * pushes become an HTTP request, commands become a program run. Both paths end in the same result
 * type, and deliver adds the elapsed time. A program's output passes through log_lines before it
 * reaches standard error. No state is kept here between calls.
 */
#include "agent/alerts/channels.h"

#include <chrono>
#include <cstdio>

#include "agent/alerts/http_post.h"
#include "agent/alerts/run_command.h"
#include "agent/config/secret_text.h"

namespace {

constexpr size_t kCommandOutputBytes = 4096;

Delivery from_http(const HttpPostResult& r) {
  Delivery d;
  d.ok = r.ok;
  d.error = r.error;
  return d;
}

// The target is argv[0] as a single element, so a path with spaces is not split here.
Delivery run_program(const Channel& ch, const AlertOut& a, const DeliveryOptions& opt) {
  std::vector<std::string> argv{ch.target};
  for (std::string& s : command_args(a)) argv.push_back(std::move(s));
  CommandRun run = run_command(argv, command_env(a, opt.environment), opt.command_timeout_ms, kCommandOutputBytes, opt.stop);
  // Logged before the outcome is judged, so the messages of a program that failed are kept too.
  if (!run.output.empty()) {
    std::string text = log_lines("kovrad: " + ch.label + ": ", run.output);
    if (run.output_cut) text += "kovrad: " + ch.label + ": (ieșire tăiată)\n";
    std::fputs(text.c_str(), stderr);
  }
  Delivery d;
  // The order decides the message: a run flagged as timed out that also carries a signal reports
  // the timeout, not the signal.
  if (!run.started) {
    d.error = run.error.empty() ? "did not start" : run.error;
  } else if (run.timed_out) {
    // A set stop flag means the run was cut short on request. Otherwise 10000 ms reads "timed out
    // after 10 s, killed".
    d.error = opt.stop && opt.stop->load() ? "stopped" : "timed out after " + std::to_string(opt.command_timeout_ms / 1000) + " s, killed";
  } else if (run.signal != 0) {
    d.error = "ended by signal " + std::to_string(run.signal);
  } else if (run.exit_code != 0) {
    d.error = run.error.empty() ? "exit status " + std::to_string(run.exit_code) : run.error;
  } else {
    d.ok = true;
  }
  return d;
}

}  // namespace

const char* channel_kind_text(ChannelKind k) {
  switch (k) {
    case ChannelKind::push: return "push";
    case ChannelKind::command: return "command";
    default: return "webhook";
  }
}

std::vector<Channel> build_channels(const AlertOutConfig& cfg) {
  std::vector<Channel> out;
  // Numbering restarts for each kind: two webhooks and a push give "webhook 1", "webhook 2", "push
  // 1".
  auto add_http = [&](ChannelKind kind, const std::vector<AlertTarget>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      Channel c;
      c.kind = kind;
      c.target = list[i].url;
      c.headers = list[i].headers;
      c.label = std::string(channel_kind_text(kind)) + " " + std::to_string(i + 1);
      c.shown = redact_url(c.target);
      for (const std::string& h : c.headers) c.shown += " | " + redact_header(h);
      out.push_back(std::move(c));
    }
  };
  add_http(ChannelKind::webhook, cfg.webhooks);
  add_http(ChannelKind::push, cfg.pushes);
  for (size_t i = 0; i < cfg.commands.size(); ++i) {
    Channel c;
    c.kind = ChannelKind::command;
    c.target = cfg.commands[i];
    c.label = "command " + std::to_string(i + 1);
    c.shown = c.target;
    out.push_back(std::move(c));
  }
  return out;
}

Delivery deliver(const Channel& ch, const AlertOut& a, const DeliveryOptions& opt) {
  auto t0 = std::chrono::steady_clock::now();
  Delivery d;
  if (ch.kind == ChannelKind::command) {
    d = run_program(ch, a, opt);
  } else {
    HttpPost req;
    req.url = ch.target;
    req.headers = ch.headers;
    req.timeout_ms = opt.http_timeout_ms;
    req.ca_file = opt.ca_file;
    req.stop = opt.stop;
    if (ch.kind == ChannelKind::webhook) {
      req.content_type = "application/json";
      req.body = webhook_json(a);
    } else {
      PushMessage m = push_message(a);
      req.content_type = "text/plain; charset=utf-8";
      req.body = m.body;
      // Message headers go after the configured ones already copied into the request.
      for (std::string& h : m.headers) req.headers.push_back(std::move(h));
    }
    d = from_http(http_post(req));
  }
  // Set last, because the assignments to d above replace the whole struct and would reset it to 0.
  d.ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  return d;
}

// The prefix is added when a line's first byte arrives, so empty output stays empty and a final
// line feed leaves no dangling prefix. With prefix "p: ", "a\n\nb" becomes "p: a\np: \np: b\n".
std::string log_lines(const std::string& prefix, const std::string& output) {
  std::string out;
  bool at_start = true;
  for (size_t i = 0; i < output.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the test against 0x20 even where char is
    // signed.
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (at_start) {
      out += prefix;
      at_start = false;
    }
    if (c == '\n') {
      out += '\n';
      at_start = true;
    } else if (c == '\t') {
      out += ' ';
    } else if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    }
  }
  if (!at_start) out += '\n';
  return out;
}
