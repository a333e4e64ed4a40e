// The fleet report of a terminal run: exit codes, the textfile's series, and the files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/text.h"
#include "test/support/promtool.h"
#include "tester/cli/terminal_report.h"

namespace {

// A failed run with different kinds of fault: SM 5 has mismatches but no crash, SM 17 a crash but
// no mismatch, and CPU 3 has mismatches. The adjacent literals join into a single line of JSON.
const char* kFailSummary =
    R"({"ev":"summary","verdict":"fail","reason":"","duration":754,"crashes":1,"skipped":2,"vram_errors":3,)"
    R"("pcie_errors":0,"bad_sms":{"5":{"mismatch":120,"crash":0,"events":4,"first_step":"alu"},)"
    R"("17":{"mismatch":0,"crash":1,"events":1,"first_step":"iso_17"}},"isolated":2,"crash_list":[],"xid":[],)"
    R"("bad_cpus":{"3":{"mismatch":7,"crash":0,"first_step":"cpu_mix"}},"ram_errors":0,"disk_errors":0,"sys":[],"errors":[]})";

bool has_line(const std::string& text, const std::string& line) {
  // The newline put in front lets the first line match too. Matching whole lines keeps an expected
  // value of 1 from being satisfied by 12, and it also demands that the last line ends with a
  // newline.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::string temp_dir() {
  std::string t = testing::TempDir() + "kovra-reportXXXXXX";
  // mkdtemp fills in the X's inside `t` and returns a pointer into it; the returned string is a
  // copy, so it outlives `t`.
  return mkdtemp(t.data());
}

}  // namespace

// The verdict series take one of a fixed set of values; anything unknown counts as stopped.
TEST(RunReport, Verdicts) {
  struct Case {
    const char* summary;
    const char* verdict;
  } cases[] = {
      {R"({"ev":"summary","verdict":"pass"})", "pass"},
      {R"({"ev":"summary","verdict":"fail"})", "fail"},
      {R"({"ev":"summary","verdict":"incomplete"})", "incomplete"},
      {R"({"ev":"summary","verdict":"stopped","reason":"user"})", "stopped"},
      {"", "stopped"},  // no summary at all is never a pass
      {R"({"ev":"summary","verdict":"passed"})", "stopped"},
  };
  // The "passed" case shows that a verdict has to match exactly, not merely begin with a known
  // word.
  for (const Case& c : cases) EXPECT_EQ(run_verdict_of(c.summary), c.verdict) << c.summary;
}

TEST(RunReport, TextfileOfAFailedRun) {
  RunReport r;
  r.device = 1;
  r.preset = "rapid";
  r.run_id = "20261216-101500";
  r.verdict = "fail";
  r.summary = kFailSummary;
  // The half second shows that the timestamp keeps its fraction and is written in plain digits,
  // not with an exponent.
  r.end = 1797400000.5;
  std::string t = run_textfile(r);
  // Verdicts that did not occur are still expected, with value 0. SM 17 likewise needs an error
  // series of 0 beside its crash count, and faulty_sms is 2 because bad_sms has two entries,
  // whichever kind of fault each had.
  const char* want[] = {
      "kovra_gpu_last_run_verdict{device=\"1\",verdict=\"pass\"} 0",
      "kovra_gpu_last_run_verdict{device=\"1\",verdict=\"fail\"} 1",
      "kovra_gpu_last_run_verdict{device=\"1\",verdict=\"incomplete\"} 0",
      "kovra_gpu_last_run_info{device=\"1\",preset=\"rapid\",run_id=\"20261216-101500\"} 1",
      "kovra_gpu_last_run_timestamp_seconds{device=\"1\"} 1797400000.5",
      "kovra_gpu_last_run_duration_seconds{device=\"1\"} 754",
      "kovra_gpu_last_run_vram_errors{device=\"1\"} 3",
      "kovra_gpu_last_run_pcie_errors{device=\"1\"} 0",
      "kovra_gpu_last_run_crashes{device=\"1\"} 1",
      "kovra_gpu_last_run_sm_errors{device=\"1\",sm=\"5\"} 120",
      "kovra_gpu_last_run_sm_errors{device=\"1\",sm=\"17\"} 0",
      "kovra_gpu_last_run_sm_crashes{device=\"1\",sm=\"17\"} 1",
      "kovra_gpu_last_run_faulty_sms{device=\"1\"} 2",
      "kovra_gpu_last_run_cpu_thread_errors{device=\"1\",cpu=\"3\"} 7",
  };
  for (const char* w : want) EXPECT_TRUE(has_line(t, w)) << w << "\n" << t;
  std::string out;
  int rc = promtool_check(t, out);
  // A missing promtool fails the test instead of skipping it, so the format check cannot drop out
  // unnoticed.
  ASSERT_NE(rc, -1) << "promtool is not installed (scripts/deps.sh installs it)";
  EXPECT_EQ(rc, 0) << out << t;
}

TEST(RunReport, RefusalAndAPassWithoutFaults) {
  RunReport no = refused_report(0, "maxim", "no NVIDIA GPU with CUDA found", 1797400000);
  EXPECT_EQ(no.summary, R"({"ev":"summary","verdict":"refused","reason":"no NVIDIA GPU with CUDA found"})");
  std::string t = run_textfile(no);
  EXPECT_TRUE(has_line(t, "kovra_gpu_last_run_verdict{device=\"0\",verdict=\"refused\"} 1")) << t;
  // The series has to be absent, not 0: a zero would read as memory that was tested and found
  // good.
  EXPECT_EQ(t.find("vram_errors"), std::string::npos) << "a refused run measured nothing";

  // The device is left at its default, which the expected label below shows to be 0.
  RunReport ok;
  ok.verdict = "pass";
  ok.summary = R"({"ev":"summary","verdict":"pass","duration":60,"vram_errors":0,"bad_sms":{},"bad_cpus":{}})";
  std::string p = run_textfile(ok);
  // The total is written even when it is 0, unlike the per-SM series, which exist only for SMs
  // listed in bad_sms.
  EXPECT_TRUE(has_line(p, "kovra_gpu_last_run_faulty_sms{device=\"0\"} 0")) << p;
  EXPECT_EQ(p.find("kovra_gpu_last_run_sm_errors"), std::string::npos) << "no faulty SM, no per-SM series";
  std::string out;
  for (const std::string* text : {&t, &p}) {
    int rc = promtool_check(*text, out);
    ASSERT_NE(rc, -1) << "promtool is not installed (scripts/deps.sh installs it)";
    EXPECT_EQ(rc, 0) << out << *text;
  }
}

TEST(RunReport, FilesAreReplacedWhole) {
  std::string dir = temp_dir();
  std::string sub = dir + "/node/textfile";
  // An empty string means success. Neither "node" nor "textfile" exists yet, so a nested folder
  // that is still to be made has to be accepted.
  EXPECT_EQ(check_report_dir(sub, 2), "");
  RunReport r;
  r.device = 2;
  r.verdict = "fail";
  r.summary = kFailSummary;
  ASSERT_EQ(write_run_report(sub, r), "");
  r.verdict = "pass";
  // Much shorter than the first summary, so writing over the old file without cutting it would
  // leave a tail that the comparison with `json` catches.
  r.summary = R"({"ev":"summary","verdict":"pass"})";
  ASSERT_EQ(write_run_report(sub, r), "");
  std::string json, prom;
  ASSERT_TRUE(read_file(sub + "/kovra-gpu-2.json", json));
  ASSERT_TRUE(read_file(sub + "/kovra-gpu-2.prom", prom));
  EXPECT_EQ(json, r.summary + "\n");
  EXPECT_EQ(prom, run_textfile(r));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sub)) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kovra-gpu-2.json", "kovra-gpu-2.prom"})) << "no .tmp or probe left";

  // A directory that cannot exist (under a plain file) is found before any run.
  write_file_atomic(dir + "/file", "x");
  // The parent is a plain file, so no directory can be made below it, not even by root.
  EXPECT_NE(check_report_dir(dir + "/file/sub", 0), "");
  EXPECT_NE(write_run_report(dir + "/file/sub", r), "");
  EXPECT_NE(check_report_dir("", 0), "");
  std::filesystem::remove_all(dir);
}

// A report folder that someone else controls is refused before the run, and nothing is written
// through it afterwards either.
TEST(RunReport, FoldersOthersControlAreRefused) {
  std::string dir = temp_dir();
  std::string target = dir + "/target";
  make_dirs(target);
  // Serves as a marker: the link below leads to this folder, and the file has the name a report
  // for device 0 would use, so a write that followed the link would replace its text.
  write_file_atomic(target + "/kovra-gpu-0.prom", "mine\n");
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link").c_str()), 0);
  // The mode is set by a separate chmod because the umask would normally strip the write bits for
  // others at creation.
  make_dirs(dir + "/shared");
  ::chmod((dir + "/shared").c_str(), 0777);
  make_dirs(dir + "/theirs");
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir + "/theirs").c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {dir + "/link", "is a symbolic link"},
      {dir + "/shared", "may be written by other users"},
      {dir + "/theirs", root ? "belongs to another user (uid 65534)" : ""},
  };
  RunReport r;
  r.summary = kFailSummary;
  for (const Case& c : cases) {
    // Without root the chown above was skipped, so "theirs" still belongs to the caller and there
    // is nothing to refuse.
    if (c.why.empty()) continue;  // only root can give a folder away
    std::string err = check_report_dir(c.path, 0);
    EXPECT_NE(err.find(c.why), std::string::npos) << c.path << ": " << err;
    // The write has to refuse by itself and not rely on an earlier check, since the folder could
    // be swapped during the run.
    EXPECT_NE(write_run_report(c.path, r), "") << c.path;
  }
  std::string mine;
  ASSERT_TRUE(read_file(target + "/kovra-gpu-0.prom", mine));
  // Unchanged text proves that the refused write did not go through the link before it returned
  // its error.
  EXPECT_EQ(mine, "mine\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/shared/kovra-gpu-0.prom"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/theirs/kovra-gpu-0.prom"));
  // A link planted in a shared place, above the folder the report would be made in.
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/shared/planted").c_str()), 0);
  // Here the last part of the path does not exist and the link sits one level above it, so looking
  // at the final folder alone would miss it. The refusal must also come before any folder is made,
  // or "sub" would turn up in the link's target.
  EXPECT_NE(check_report_dir(dir + "/shared/planted/sub", 0), "");
  EXPECT_FALSE(std::filesystem::exists(target + "/sub"));
  std::filesystem::remove_all(dir);
}
