// Driver "Xid" lines of the kernel log turned into incident records of cores.jsonl.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tester/coremap/core_map.h"

struct XidIncident {
  double t = 0;
  std::string ts;   // time-stamp text + "/" + Xid number: the de-duplication key
  std::string src;  // "run" or "driver"
  std::string run;
  int32_t sm = -1;
  std::string loc;
  int32_t xid = 0;
  std::string proc;
  std::string msg;
};
// The cores.jsonl line of an incident (keys t, ts, src, run, sm, loc, kind "xid", xid, proc, msg).
std::string xid_incident_json(const XidIncident& inc);

// One kernel log line ("<unix seconds> <text>") that passed every filter but de-duplication.
struct XidLine {
  double t = 0;
  std::string ts_text;
  std::string msg;  // from "Xid", trimmed
  std::string proc;
  std::string key;  // location key
  int32_t xid = 0;
};
bool is_xid_line(std::string_view line);
// False when the line is no Xid line, is older than `since`, names address 0, is the tester's own
// error outside a run, or names no location.
bool parse_xid_line(std::string_view line, double since, bool in_run, XidLine& out);

// Records for the new qualifying lines, in order; their keys are added to `seen_ts`.
// The caller holds its files lock around this call and appends the records after releasing it.
std::vector<std::string> xid_records(const std::vector<std::string>& lines, double since, bool in_run,
                                     const std::string& run_id, std::set<std::string>& seen_ts,
                                     const SmMap& smmap);
