#include "agent/once.h"

#include <cerrno>
#include <time.h>

#include "agent/sample/collector.h"
#include "agent/config/config.h"

int print_once(const Config& config, FILE* out) {
  Collector c(config);
  c.refresh_system_facts();  // one document, so wait for systemd's answer (at most its time-out)
  c.refresh_updates();       // and for apt's
  c.sample(true);
  c.refresh_disk_health();  // the drives the first sample found, read before the document is made
  struct timespec half = {0, 500000000};
  while (nanosleep(&half, &half) != 0 && errno == EINTR) {
  }
  c.sample(true);
  std::fputs(c.doc.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
  return 0;
}
