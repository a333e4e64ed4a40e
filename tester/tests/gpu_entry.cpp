#include "common/json_writer.h"
#include "tester/emit.h"
#include "tester/worker.h"

// Replaced by the CUDA binding: until it lands this build knows no driver.
int gpu_info(const TestArgs&) {
  JsonWriter w;
  w.begin_object().kv("ev", "info").kv("cuda", false).kv("error", "NVIDIA driver (CUDA) not found").end();
  emit_line(w);
  return 0;
}

int gpu_test(const TestArgs&) {
  emit_error("NVIDIA driver (CUDA) not found");
  return 2;
}
