/*
 * Builds and writes the files a terminal run leaves behind: the summary JSON and a metrics
 * textfile derived from it. check_report_dir runs before the test to find an unusable folder
 * early, and write_run_report repeats the folder checks afterwards. A refused run takes the same
 * path with a small summary made by refused_report. Errors come back as text, with an empty string
 * for success, and nothing is printed here.
 */
#include "tester/cli/terminal_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/prom_text.h"
#include "common/text.h"
#include "tester/run/run_words.h"

namespace {

// run_textfile writes one sample per word, so a verdict missing from this list would show as 0 on
// every series.
const char* const kVerdicts[] = {"pass", "fail", "stopped", "incomplete", "refused"};

std::string base_name(const std::string& dir, int device) { return dir + "/kovra-gpu-" + std::to_string(device); }

// Per-unit counts of a summary map such as "bad_sms": unit number, mismatches, crashes.
template <class F>
void each_unit(const std::string& summary, std::string_view key, F f) {
  for (const auto& [name, value] : json_object_members(summary, key)) {
    char* end = nullptr;
    long unit = std::strtol(name.c_str(), &end, 10);
    // The whole name must be a number: "12" passes, "12x" stops at the x and is skipped, and so is
    // "-1". The empty name needs its own test, since strtol leaves end on the terminating zero and
    // would yield unit 0.
    if (name.empty() || *end != 0 || unit < 0) continue;
    f(name, json_number(value, "mismatch", 0), json_number(value, "crash", 0));
  }
}

}  // namespace

std::string run_verdict_of(const std::string& summary) {
  std::string v = json_string(summary, "verdict");
  // An empty or unknown verdict counts as stopped, so a damaged summary cannot pass.
  return v == verdicts::kPass || v == verdicts::kFail || v == verdicts::kIncomplete ? v : verdicts::kStopped;
}

RunReport refused_report(int device, const std::string& preset, const std::string& reason, double now) {
  RunReport r;
  r.device = device;
  r.preset = preset;
  r.verdict = "refused";
  r.end = now;
  JsonWriter w;
  // No run took place, so run_id stays empty and the summary holds a reason but no counts.
  w.begin_object().kv("ev", "summary").kv("verdict", "refused").kv("reason", reason).end();
  r.summary = w.text();
  return r;
}

std::string run_textfile(const RunReport& r) {
  const std::string dev = std::to_string(r.device);
  PromText p;
  p.family("kovra_gpu_last_run_verdict", "gauge",
           "Verdict of the last kovra-gpu --run on this card: 1 for the verdict it had, 0 for the others.");
  // A run that failed gives 1 for "fail" and 0 for the other four, so a series does not vanish
  // when the verdict changes.
  for (const char* v : kVerdicts) p.sample(r.verdict == v ? 1 : 0, {{"device", dev}, {"verdict", v}});
  p.family("kovra_gpu_last_run_info", "gauge", "The last run's plan and id; always 1.");
  p.sample(1, {{"device", dev}, {"preset", r.preset}, {"run_id", r.run_id}});
  p.family("kovra_gpu_last_run_timestamp_seconds", "gauge", "When the last run ended, Unix seconds.");
  p.sample(r.end, {{"device", dev}});
  // Stops before the counts: the missing keys would read as 0 and look like a run without errors.
  // The move is needed because p.out is a member, which a plain return would copy.
  if (r.verdict == "refused") return std::move(p.out);

  const std::string& s = r.summary;
  p.family("kovra_gpu_last_run_duration_seconds", "gauge", "How long the last run took.");
  p.sample(json_number(s, "duration", 0), {{"device", dev}});
  struct Total {
    const char* name;
    const char* key;
    const char* help;
  } totals[] = {
      {"kovra_gpu_last_run_vram_errors", "vram_errors", "Video memory words that read back wrong in the last run."},
      {"kovra_gpu_last_run_pcie_errors", "pcie_errors", "PCIe transfers that arrived damaged in the last run."},
      {"kovra_gpu_last_run_crashes", "crashes", "Test steps of the last run that hung or crashed."},
      {"kovra_gpu_last_run_skipped_steps", "skipped", "Steps of the last run that were skipped."},
      {"kovra_gpu_last_run_ram_errors", "ram_errors", "Main memory words that read back wrong in the last run."},
      {"kovra_gpu_last_run_disk_errors", "disk_errors", "Disk blocks that read back wrong in the last run."},
  };
  // A key absent from the summary is written as 0.
  for (const Total& t : totals) {
    p.family(t.name, "gauge", t.help);
    p.sample(json_number(s, t.key, 0), {{"device", dev}});
  }
  p.family("kovra_gpu_last_run_sm_errors", "gauge", "Wrong results of each faulty SM (streaming multiprocessor) in the last run.");
  each_unit(s, "bad_sms", [&](const std::string& sm, double mismatch, double) {
    p.sample(mismatch, {{"device", dev}, {"sm", sm}});
  });
  p.family("kovra_gpu_last_run_sm_crashes", "gauge", "Hangs or crashes blamed on each faulty SM in the last run.");
  each_unit(s, "bad_sms", [&](const std::string& sm, double, double crash) { p.sample(crash, {{"device", dev}, {"sm", sm}}); });
  p.family("kovra_gpu_last_run_faulty_sms", "gauge", "Number of SMs with wrong results or crashes in the last run.");
  double faulty = 0;
  // Counted through each_unit so that the total matches the number of per-SM samples above, with
  // the same names skipped.
  each_unit(s, "bad_sms", [&](const std::string&, double, double) { ++faulty; });
  p.sample(faulty, {{"device", dev}});
  p.family("kovra_gpu_last_run_cpu_thread_errors", "gauge", "Wrong results of each faulty processor thread in the last run.");
  each_unit(s, "bad_cpus", [&](const std::string& cpu, double mismatch, double) {
    p.sample(mismatch, {{"device", dev}, {"cpu", cpu}});
  });
  return std::move(p.out);
}

namespace {

// The report folder is often shared with a scraper and the run may be root's: whoever else can
// replace it, or its files, could point our writes elsewhere or forge a result.
std::string report_dir_refusal(const std::string& dir) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and the next test could not see it.
  if (::lstat(dir.c_str(), &st) != 0) return "";  // not there (yet): created as ours
  if (S_ISLNK(st.st_mode)) return "report directory " + dir + " is a symbolic link; give the real folder";
  if (!S_ISDIR(st.st_mode)) return "";  // found by the write probe
  // Root's folder is accepted for an ordinary user too; if that user cannot write there, the probe
  // in check_report_dir finds out.
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "report directory " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  // Mode 0755 passes and 0775 is refused. The sticky bit makes no difference, so a folder with
  // mode 1777 is refused as well.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "report directory " + dir + " may be written by other users; make it writable by its owner only";
  return "";
}

}  // namespace

std::string check_report_dir(const std::string& dir, int device) {
  if (dir.empty()) return "--report-dir needs a directory";
  std::string refused = report_dir_refusal(dir);
  if (!refused.empty()) return refused;
  std::string made = make_dirs(dir);
  if (!made.empty()) return "report directory not writable: " + made;
  // The first look lets a missing folder through, so this one judges the owner and mode of what
  // make_dirs created.
  refused = report_dir_refusal(dir);
  if (!refused.empty()) return refused;
  // The device number keeps probes for different cards apart, and the suffix leaves an earlier
  // report untouched.
  std::string probe = base_name(dir, device) + ".probe";
  std::string err = write_file_atomic(probe, "");
  if (!err.empty()) return "report directory not writable: " + err;
  std::remove(probe.c_str());
  return "";
}

std::string write_run_report(const std::string& dir, const RunReport& r) {
  // Checked again: a long run leaves time to swap the folder.
  std::string refused = report_dir_refusal(dir);
  if (refused.empty()) refused = make_dirs(dir);
  if (refused.empty()) refused = report_dir_refusal(dir);
  if (!refused.empty()) return refused;
  std::string base = base_name(dir, r.device);
  // The summary first: whoever sees the new textfile can read the matching summary.
  std::string err = write_file_atomic(base + ".json", r.summary + "\n");
  // Skipped when the summary failed, so an older textfile then stays in place beside the older
  // summary.
  if (err.empty()) err = write_file_atomic(base + ".prom", run_textfile(r));
  return err;
}
