// Shared pieces of the run tests: a temporary data directory, the scripted worker behind a
// small wrapper, steps built by hand, and readers for the files a run leaves.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_scan.h"
#include "common/text.h"
#include "tester/run/runner.h"

namespace runtest {

inline std::string make_temp_dir() {
  std::string tmpl = testing::TempDir() + "kovra_run_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  const char* d = ::mkdtemp(buf.data());
  return d ? d : "";
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

inline std::vector<std::string> file_lines(const std::string& path) {
  std::string text;
  read_file(path, text);
  return split_lines(text);
}

inline size_t count_of(const std::vector<std::string>& lines, const std::string& needle) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

inline Step script_step(const std::string& id, const std::string& script, const std::string& group = "cores") {
  Step s;
  s.id = id;
  s.label = "Pas " + id;
  s.group = group;
  s.args = {"--script", script};
  s.est_s = 1;
  return s;
}

inline GpuDesc test_card(int sms = 40) {
  GpuDesc g;
  g.index = 0;
  g.name = "Test card";
  g.bus = "01:00.0";
  g.cc = "8.6";
  g.sms = sms;
  g.vram_mb = 8192;
  return g;
}

// A data directory with the scripted worker behind a wrapper that pins its script folder.
class RunFixture : public testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    wrapper = dir + "/worker.sh";
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nexec '" << KOVRA_SCRIPTED_WORKER << "' --dir '" << dir << "' \"$@\"\n";
    w.close();
    ::chmod(wrapper.c_str(), 0755);
  }

  void TearDown() override {
    runner.reset();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }

  void script(const std::string& name, const std::string& text) {
    std::ofstream f(dir + "/" + name);
    f << text;
  }

  Runner& make_runner() {
    KernelLogSource src;
    src.journalctl = dir + "/no-journalctl";
    src.root = dir + "/noroot";
    runner = std::make_unique<Runner>(wrapper, data, src);
    runner->set_resume_pause_ms(5);
    return *runner;
  }

  // Runs the steps to their end and returns the summary.
  std::string run(const std::vector<Step>& steps, const GpuDesc& gpu = test_card(), double stop_temp = 87) {
    Runner& r = runner ? *runner : make_runner();
    std::string err = r.launch("test", steps, gpu, stop_temp);
    EXPECT_EQ(err, "");
    r.wait();
    return r.last_summary();
  }

  std::vector<std::string> journal() { return file_lines(data + "/runs/" + runner->run_id() + ".jsonl"); }
  // The "from" values the worker was started with, one per start of a script.
  std::vector<std::string> worker_starts() {
    std::vector<std::string> out;
    for (const auto& l : file_lines(dir + "/argv.log"))
      if (l.find("--script") != std::string::npos) out.push_back(l);
    return out;
  }

  // Polls until the journal holds a record with `needle`; false after 60 s (a broken run).
  bool wait_for_record(const std::string& needle) {
    for (int i = 0; i < 3000; ++i) {
      if (runner->state_json(0).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string dir, data, wrapper;
  std::unique_ptr<Runner> runner;
};

}  // namespace runtest
