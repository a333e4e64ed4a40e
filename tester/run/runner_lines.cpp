/*
 * Builds the JSON skip record; an empty detail is still written, only null omits it.
 */
#include "tester/run/runner_lines.h"

#include "common/json_writer.h"
#include "tester/base/event_names.h"

std::string skip_record(const std::string& why, const char* detail) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kSkip).kv("why", why);
  if (detail) w.kv("detail", detail);
  w.end();
  return w.text();
}
