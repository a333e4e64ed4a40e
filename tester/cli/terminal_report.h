// What a terminal run leaves for a fleet's tools besides its exit code: the summary JSON and a
// node_exporter textfile-collector file (Prometheus text format) per device.
#pragma once
#include <string>

// Verdict of a summary document: "pass", "fail", "incomplete" or "stopped" (anything else).
std::string run_verdict_of(const std::string& summary);

struct RunReport {
  int device = 0;
  std::string preset;
  std::string run_id;
  std::string verdict;  // as above, or "refused"
  std::string summary;  // the run's summary document; for a refusal, built here
  double end = 0;       // Unix seconds
};

// A refused run's report: its reason in place of a summary.
RunReport refused_report(int device, const std::string& preset, const std::string& reason, double now);

// The textfile: every series carries device="N", so several cards' files can sit side by side.
std::string run_textfile(const RunReport& r);

// Creates `dir` and checks that a file can be written there; the error message, or "".
std::string check_report_dir(const std::string& dir, int device);
// Writes dir/kovra-gpu-<device>.json and dir/kovra-gpu-<device>.prom, each through ".tmp" and a
// rename, so node_exporter never reads half a file. The error message, or "".
std::string write_run_report(const std::string& dir, const RunReport& r);
