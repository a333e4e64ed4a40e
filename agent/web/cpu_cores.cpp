/*
 * Joins the machine's list of logical CPUs with the tester's incident lines into one JSON
 * document, and switches a single CPU off or on from a query. The document takes two passes:
 * incident lines are first summed per CPU number, then each listed CPU is written with its sum.
 * Nothing is kept between calls, so every answer reads the CPU states, the reset mark and the
 * incident file again.
 */
#include "agent/web/cpu_cores.h"

#include <map>

#include "common/http_text.h"
#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/tester_files.h"

namespace {

struct ThreadIncidents {
  uint64_t count = 0;  // incident lines
  uint64_t mismatches = 0;
  uint64_t crashes = 0;
  double last = 0;
};

}  // namespace

std::string cpu_cores_json(const hw::Env& env, const std::string& tester_dir) {
  std::vector<hw::CpuOnline> cpus = hw::cpu_online_states(env);
  double reset = read_reset_time(tester_dir, "cpu");
  std::map<int32_t, ThreadIncidents> by_cpu;
  uint64_t incidents = 0;
  // The line limit applies before the device filter below, so lines of other devices use up part
  // of it and the counts cover only that tail of the file.
  for (const std::string& line : last_object_lines(tester_dir + "/cores.jsonl", kIncidentLinesShown)) {
    if (json_string(line, "dev") != "cpu") continue;
    double t = json_number(line, "t", 0);
    // A line without a cpu number gets -1 and is dropped by the range check, which also keeps the
    // cast to int32_t in range.
    double cpu = json_number(line, "cpu", -1);
    // Only what is older than the reset is hidden, as on both pages.
    if (t < reset || cpu < 0 || cpu > 65535) continue;
    ThreadIncidents& x = by_cpu[static_cast<int32_t>(cpu)];
    // A crash line adds one crash and its n is ignored; any other kind adds its n. For one CPU, a
    // line with n=4 at t=100 and a crash at t=120 give 2 incidents, 4 mismatches, 1 crash and last
    // 120.
    if (json_string(line, "kind") == "crash") ++x.crashes;
    else x.mismatches += static_cast<uint64_t>(json_number(line, "n", 0) > 0 ? json_number(line, "n", 0) : 0);
    if (t > x.last) x.last = t;
    ++x.count;
    // Also counts lines whose CPU is not in the list, so the total can exceed the sum of the rows.
    ++incidents;
  }
  int64_t online = 0;
  for (const hw::CpuOnline& c : cpus) online += c.online ? 1 : 0;
  JsonWriter w;
  w.begin_object().key("cpus").begin_array();
  for (const hw::CpuOnline& c : cpus) {
    // A CPU without incidents gets a zeroed entry here, so its row still carries every key.
    const ThreadIncidents& x = by_cpu[c.cpu];
    w.begin_object().kv("cpu", c.cpu).kv("online", c.online).kv("hotplug", c.hotplug);
    // The last CPU on line is never offered for switching off, which is why the on-line count must
    // be complete before this loop.
    w.kv("can_offline", c.online && c.hotplug && online > 1);
    w.kv("incidents", x.count).kv("mismatches", x.mismatches).kv("crashes", x.crashes).kv("last", x.last).end();
  }
  w.end();
  w.kv("online", online).kv("root", env.is_root ? env.is_root() : false).kv("reset", reset);
  w.kv("incidents", incidents).end();
  return w.text();
}

std::string cpu_block(const hw::Env& env, const std::string& query) {
  std::string cpu_text = query_param(query, "cpu", false).value_or("");
  std::string on_text = query_param(query, "on", false).value_or("");
  // At most five digits, so the value stays within 99999 and std::stol below can neither throw nor
  // overflow the cast. The empty test is needed because the digit search finds nothing wrong in an
  // empty text.
  if (cpu_text.empty() || cpu_text.size() > 5 ||
      cpu_text.find_first_not_of("0123456789") != std::string::npos)
    return "Număr de procesor logic greșit: cererea trebuie să aibă cpu=<număr>";
  if (on_text != "0" && on_text != "1")
    return "Cererea trebuie să spună on=0 (oprește) sau on=1 (pornește)";
  return hw::set_cpu_online(env, static_cast<int32_t>(std::stol(cpu_text)), on_text == "1");
}
