/*
 * Sums wall power into watt-hours for the current local day and saves the total as one line of
 * date and value. open sets the path and day and restores a total saved the same day; add then
 * accumulates, resets at a date change and saves periodically.
 */
#include "agent/sample/energy.h"

#include <cstdio>
#include <ctime>

#include "common/text.h"

std::string local_date(double wall) {
  time_t t = static_cast<time_t>(wall);
  struct tm tm;
  char buf[32] = {};
  if (!localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "1970-01-01";
  return buf;
}

void EnergyAccount::open(const std::string& file, double now_wall) {
  path = file;
  day = local_date(now_wall);
  wh = 0;
  saved_t = -1;
  std::string text;
  if (path.empty() || !read_file(path, text)) return;
  char date[32] = {};
  double v = 0;
  if (std::sscanf(text.c_str(), "%31s %lf", date, &v) == 2 && day == date && v >= 0 && v < 1e12) wh = v;
}

void EnergyAccount::add(double wall_w, double dt, double now_wall, double now_steady) {
  std::string today = local_date(now_wall);
  if (today != day) {
    day = today;
    wh = 0;
  }
  // 120 W over 5 s adds 120 * 5 / 3600 = 0.167 Wh; a NaN power fails the test and adds nothing.
  if (wall_w > 0 && dt > 0) wh += wall_w * dt / 3600.0;
  // The first sample always writes, however young the monotonic clock is.
  if (!path.empty() && (saved_t < 0 || now_steady - saved_t > 60.0)) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %.3f\n", day.c_str(), wh);
    write_file_atomic(path, line);  // a failed write is retried a minute later
    saved_t = now_steady;
  }
}
