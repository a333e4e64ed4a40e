/*
 * Hands each finished JSON event to the installed sink or, without one, writes it to stdout as a
 * flushed line. One mutex covers the sink, its context and the write, so lines from several
 * threads do not mix. The sink runs under that lock and must not emit or replace the sink itself.
 */
#include "tester/base/emit.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "common/json_writer.h"
#include "tester/base/event_names.h"

namespace {
EventSink g_sink = nullptr;
void* g_ctx = nullptr;
std::mutex g_mu;  // RAM and CPU tests emit from several threads
}  // namespace

void set_event_sink(EventSink sink, void* ctx) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_sink = sink;
  g_ctx = ctx;
}

void emit_line(const JsonWriter& w) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_sink) {
    g_sink(w.text(), g_ctx);
    return;
  }
  std::fwrite(w.text().data(), 1, w.text().size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void emit_error(std::string_view msg) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kError).kv("msg", std::string(msg)).end();
  emit_line(w);
}

void emit_crash(std::string_view kind, int target, std::string_view msg) {
  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kCrash)
      .kv("kind", std::string(kind))
      .kv("target", target)
      .kv("msg", std::string(msg))
      .end();
  emit_line(w);
  std::fflush(stdout);
  // Ends the process at once, without destructors or exit handlers.
  _exit(3);
}
