// The "ram" and "disk" steps as the orchestrator runs them: kovra-gpu --worker, lines and exit code.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test/tester/worker/system/captured_events.h"
#include "common/json_scan.h"
#include "tester/base/child.h"

namespace {

struct WorkerRun {
  int code;
  std::vector<std::string> lines;
  std::string out;
  // Keeps the order of printing, so the ticks of a run can be indexed as a sequence.
  std::vector<std::string> of(const std::string& ev) const {
    std::vector<std::string> o;
    for (const auto& l : lines)
      if (json_string(l, "ev") == ev) o.push_back(l);
    return o;
  }
};

WorkerRun run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KOVRA_GPU_EXE, "--worker"};
  argv.insert(argv.end(), args.begin(), args.end());
  WorkerRun r;
  // run_capture joins stderr to stdout, so a stray diagnostic also lands in lines and upsets the
  // exact line counts below. After 240 s it kills the child, and the code is then -1.
  r.code = run_capture(argv, r.out, 240000);
  r.lines = split_lines(r.out);
  return r;
}

// A directory that cannot be opened counts as not empty, so the check fails both for a leftover
// file and for a directory that has vanished.
bool dir_empty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
  closedir(d);
  return n == 0;
}

}  // namespace

TEST(WorkerRam, HalfGigabyteOnePass) {
  WorkerRun r = run({"--test", "ram", "--max-gb", "0.5"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_GE(r.lines.size(), 4u) << r.out;
  EXPECT_EQ(r.lines.front(), R"({"ev":"start","test":"ram"})");
  EXPECT_EQ(r.lines.back(), R"({"ev":"end"})");
  auto info = r.of("ram_info");
  ASSERT_EQ(info.size(), 1u) << r.out;
  // 0.5 GB is 0.5 * 1024 = 512 MB. The default -1 makes a missing field fail too, since no
  // expected value here is negative.
  EXPECT_EQ(json_number(info[0], "tested_mb", -1), 512);
  auto ticks = r.of("ram_tick");
  // One pass sends one tick for each of the patterns 0 to 5, in that order.
  ASSERT_EQ(ticks.size(), 6u) << r.out;
  for (int u = 0; u < 6; ++u) {
    EXPECT_EQ(json_number(ticks[u], "pass", -1), 1);
    EXPECT_EQ(json_number(ticks[u], "pattern", -1), u);
    EXPECT_EQ(json_number(ticks[u], "errors", -1), 0);
  }
  auto res = r.of("result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(json_string(res[0], "kind"), "ram");
  EXPECT_EQ(json_number(res[0], "tested_mb", -1), 512);
  EXPECT_EQ(json_number(res[0], "passes", -1), 1);
  EXPECT_EQ(json_number(res[0], "errors", -1), 0);
  EXPECT_GT(json_number(res[0], "write_gbps", 0), 0);
  EXPECT_GT(json_number(res[0], "verify_gbps", 0), 0);
  EXPECT_NE(res[0].find(R"("samples":[])"), std::string::npos);
}

TEST(WorkerRam, ThreePasses) {
  WorkerRun r = run({"--test", "ram", "--max-gb", "0.25", "--passes", "3", "--seed", "9"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto ticks = r.of("ram_tick");
  ASSERT_EQ(ticks.size(), 18u) << r.out;
  for (size_t i = 0; i < ticks.size(); ++i) {
    // The pattern runs fastest: tick 7 belongs to pass 7 / 6 + 1 = 2 and pattern 7 % 6 = 1.
    EXPECT_EQ(json_number(ticks[i], "pass", -1), static_cast<double>(i / 6 + 1)) << ticks[i];
    EXPECT_EQ(json_number(ticks[i], "pattern", -1), static_cast<double>(i % 6)) << ticks[i];
  }
  auto res = r.of("result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(json_number(res[0], "passes", -1), 3);
  EXPECT_EQ(json_number(res[0], "errors", -1), 0);
}

TEST(WorkerDisk, SmallFileInADirectory) {
  std::string tmpl = testing::TempDir() + "workerdisk.XXXXXX";
  // mkdtemp overwrites the X's in place, so from here on tmpl holds the real path that is passed
  // to the worker.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  WorkerRun r = run({"--test", "disk", "--path", tmpl, "--max-gb", "0.05", "--label", "T"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.lines.size(), 4u) << r.out;
  EXPECT_EQ(r.lines[0], R"({"ev":"start","test":"disk"})");
  EXPECT_EQ(r.lines[1], R"({"ev":"disk_tick","phase":"write","mb":0})");
  const std::string& res = r.lines[2];
  EXPECT_EQ(json_string(res, "ev"), "result");
  EXPECT_EQ(json_string(res, "kind"), "disk");
  EXPECT_EQ(json_string(res, "path"), tmpl);
  EXPECT_EQ(json_string(res, "label"), "T");
  // 0.05 GB is 51.2 MB, but the worker is expected to test 48: the cap is an upper limit, not the
  // exact size.
  EXPECT_EQ(json_number(res, "tested_mb", -1), 48);
  EXPECT_EQ(json_number(res, "errors", -1), 0);
  for (const char* k : {"write_gbps", "read_gbps", "iops_4k", "lat_ms"}) EXPECT_GT(json_number(res, k, 0), 0) << k;
  EXPECT_EQ(json_string(res, "error"), "");
  EXPECT_TRUE(res.find(R"(,"direct":true})") != std::string::npos ||
              res.find(R"(,"direct":false})") != std::string::npos)
      << res;
  EXPECT_EQ(r.lines[3], R"({"ev":"end"})");
  // The worker has to remove its test file itself. The rmdir below depends on that too, as it only
  // removes an empty directory.
  EXPECT_TRUE(dir_empty(tmpl));
  rmdir(tmpl.c_str());
}

TEST(WorkerDisk, MissingDirectory) {
  // The parent directory is missing as well, so creating a file in it fails with ENOENT.
  std::string missing = testing::TempDir() + "no-such-dir-kovra/inner";
  WorkerRun r = run({"--test", "disk", "--path", missing, "--label", "X"});
  // A path that cannot be used is reported in the result event; the step itself still exits with
  // 0.
  ASSERT_EQ(r.code, 0) << r.out;
  auto res = r.of("result");
  ASSERT_EQ(res.size(), 1u) << r.out;
  EXPECT_EQ(json_string(res[0], "error"), std::string("cannot create test file: ") + std::strerror(ENOENT));
  EXPECT_EQ(json_number(res[0], "errors", -1), 0);
  // Here the fields must be present and 0: a missing one would read as -1 and fail.
  for (const char* k : {"write_gbps", "read_gbps", "iops_4k", "lat_ms"}) EXPECT_EQ(json_number(res[0], k, -1), 0) << k;
  // Without --max-gb the size is 2048 MB, and it is reported even though no file could be created.
  EXPECT_EQ(json_number(res[0], "tested_mb", -1), 2048);
  EXPECT_EQ(r.lines.back(), R"({"ev":"end"})");
}
