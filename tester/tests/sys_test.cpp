/*
 * Runs the one CPU, memory or disk test named in the arguments between a start and an end line,
 * then ends the process itself. An unknown name returns 2 after the start line, with no end line.
 */
#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/json_writer.h"
#include "tester/emit.h"
#include "tester/tests/cpu_stress.h"
#include "tester/tests/disk_test.h"
#include "tester/tests/ram_test.h"
#include "tester/worker.h"

int sys_test(const TestArgs& a) {
  {
    JsonWriter w;
    w.begin_object().kv("ev", "start").kv("test", a.test).end();
    emit_line(w);
  }
  const std::string& t = a.test;
  if (t == "cpu_mix" || t == "cpu_gemm") {
    cpu_multi_test(t.substr(4), a.seed, a.seconds);
  } else if (t == "cpu_single_mix" || t == "cpu_single_gemm") {
    // Cutting the 11 characters of "cpu_single_" leaves "mix" or "gemm".
    cpu_single_test(t.substr(11), a.seed, a.sm, a.seconds);
  } else if (t == "ram") {
    ram_test(a.passes < 2 ? 1 : a.passes, a.seed, a.max_gb);
  } else if (t == "disk") {
    disk_test(a.path, a.label, a.max_gb);
  } else {
    emit_error("unknown test " + t);
    return 2;
  }
  JsonWriter w;
  w.begin_object().kv("ev", "end").end();
  emit_line(w);
  std::fflush(stdout);
  // _exit flushes no stdio buffers, hence the fflush before it.
  _exit(0);
}
