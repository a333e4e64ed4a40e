// Start and end of every system test step (processor, RAM, disk) around its entry.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/json_writer.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/worker.h"
#include "tester/worker/worker_tests.h"

int sys_test(const TestArgs& a) {
  {
    JsonWriter w;
    w.begin_object().kv("ev", ev::kStart).kv("test", a.test).end();
    emit_line(w);
  }
  const WorkerTest* test = find_worker_test(a.test);
  if (!test || test->family != TestFamily::system) {
    emit_error("unknown test " + a.test);
    return 2;
  }
  test->system(a);
  JsonWriter w;
  w.begin_object().kv("ev", ev::kEnd).end();
  emit_line(w);
  std::fflush(stdout);
  _exit(0);
}
