// Disk test in-process: sizes, damaged and shortened files, refused direct I/O, planted links.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "test/tester/worker/system/captured_events.h"
#include "common/json_scan.h"
#include "common/text.h"
#include "test/support/temp_dir.h"
#include "tester/worker/system/disk_test.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;

// Names in `dir` other than . and ..
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.path.c_str());
  // A directory that cannot be opened yields an empty list, the same as an empty directory.
  if (!d) return out;
  // Each name is copied into a string at once, because the next readdir may overwrite the entry.
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// Short random-read phase; optionally another way to open the file.
DiskTestOptions quick(DiskOpenFn open_fn = nullptr) {
  DiskTestOptions o;
  o.random_seconds = 0.05;
  o.open_fn = open_fn;
  return o;
}

// Returns the result line, or an empty string if the run wrote none or more than one. The caller's
// ev must already be alive, since it is what receives the events.
std::string run_disk(CapturedEvents& ev, const std::string& dir, double max_gb, const DiskTestOptions& opt) {
  disk_test(dir, "L", max_gb, opt);
  auto res = ev.of("result");
  return res.size() == 1 ? res[0] : "";
}

}  // namespace

TEST(DiskSizing, FileSize) {
  struct Case {
    double max_gb;
    uint64_t want_mb;
  };
  // Sizes are rounded down to whole 16 MiB steps, with one step as the minimum. 3.7 GiB is 3788.8
  // MiB, or 236.8 steps, and 236 * 16 = 3776; 0.001 GiB is about 1 MiB and is raised to 16. Zero,
  // negative and NaN requests give 2048.
  Case cases[] = {
      {0, 2048}, {0.001, 16}, {3.7, 3776}, {0.05, 48}, {1, 1024}, {-2, 2048}, {std::nan(""), 2048},
  };
  for (const auto& c : cases) EXPECT_EQ(disk_file_size(c.max_gb) / MiB, c.want_mb) << c.max_gb;
  EXPECT_EQ(disk_file_size(HUGE_VAL) % (16 * MiB), 0u);  // no wrap-around to a tiny file
  // Converting infinity straight to an integer is undefined in C++, so the size has to be capped
  // first, and the cap must still be huge.
  EXPECT_GT(disk_file_size(HUGE_VAL), 1ull << 62);
}

TEST(DiskTest, CleanRunLeavesNothing) {
  TempDir dir;
  CapturedEvents ev;
  std::string r = run_disk(ev, dir.path, 0.02, quick());
  ASSERT_FALSE(r.empty());
  auto ticks = ev.of("disk_tick");
  // 0.02 GiB is 20.48 MiB and rounds down to 16 MiB, a size that yields a single write tick, at 0.
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0], R"({"ev":"disk_tick","phase":"write","mb":0})");
  EXPECT_EQ(json_number(r, "tested_mb", -1), 16);
  EXPECT_EQ(json_number(r, "errors", -1), 0);
  EXPECT_EQ(json_string(r, "error"), "");
  EXPECT_GT(json_number(r, "iops_4k", 0), 0);
  EXPECT_EQ(json_string(r, "label"), "L");
  EXPECT_TRUE(entries(dir).empty());
}

namespace {

struct Damage {
  uint64_t offset;  // 4096-aligned
  // Indexes run from 0 to 511, as 4096 bytes hold 512 eight-byte words. An index listed twice
  // would be flipped back.
  std::vector<size_t> words;  // words inside that page to flip
};

// Rewrites one page through the test's own descriptor (direct I/O wants an aligned buffer).
void damage_page(void* ctx, int fd, const std::string&, uint64_t) {
  // Runs as the after_write hook, between writing and verifying, so ctx must point to a Damage
  // that outlives the run.
  auto* d = static_cast<Damage*>(ctx);
  void* p = nullptr;
  // Leaves the file undamaged; the test then fails on its error count.
  if (posix_memalign(&p, 4096, 4096) != 0) return;
  auto* w = static_cast<uint64_t*>(p);
  if (pread(fd, p, 4096, static_cast<off_t>(d->offset)) == 4096) {
    // Flips the top and the bottom bit, so the word differs whatever it held, and each listed
    // index makes exactly one wrong word.
    for (size_t i : d->words) w[i] ^= 0x8000000000000001ull;
    if (pwrite(fd, p, 4096, static_cast<off_t>(d->offset)) != 4096) ADD_FAILURE() << "could not damage the file";
  }
  std::free(p);
}

}  // namespace

TEST(DiskTest, DamagedBlockCountedWordByWord) {
  struct Case {
    uint64_t offset;
    std::vector<size_t> words;
  };
  // The places are the first word of the file, a page inside the second 16 MiB, and the last page
  // up to the very last word of the 32 MiB.
  Case cases[] = {
      {0, {0}},
      {16 * MiB + 8192, {1, 2, 3, 511}},
      {32 * MiB - 4096, {0, 7, 8, 9, 200, 300, 511}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Damage d{c.offset, c.words};
    DiskTestOptions opt = quick();
    opt.after_write = damage_page;
    opt.ctx = &d;
    CapturedEvents ev;
    // 32.0 / 1024 GiB is exactly 32 MiB, so nothing is lost to rounding.
    std::string r = run_disk(ev, dir.path, 32.0 / 1024, opt);
    EXPECT_EQ(json_number(r, "tested_mb", -1), 32) << r;
    EXPECT_EQ(json_number(r, "errors", -1), static_cast<double>(c.words.size())) << r;
    EXPECT_EQ(json_string(r, "error"), "") << r;
    EXPECT_TRUE(entries(dir).empty());
  }
}

// A file that comes back shorter: the missing words of the block are errors, random reads are skipped.
TEST(DiskTest, ShortReadCountsUnreadWords) {
  TempDir dir;
  DiskTestOptions opt = quick();
  opt.after_write = [](void*, int fd, const std::string&, uint64_t size) {
    // Cuts the 32 MiB file to 24 MiB after it was written in full.
    if (ftruncate(fd, static_cast<off_t>(size - 8 * MiB)) != 0) ADD_FAILURE() << std::strerror(errno);
  };
  CapturedEvents ev;
  std::string r = run_disk(ev, dir.path, 32.0 / 1024, opt);
  // Reading at the end of a file sets no errno, so the expected text names EIO.
  EXPECT_EQ(json_string(r, "error"), std::string("read failed: ") + std::strerror(EIO)) << r;
  // The 8 MiB cut off hold 1048576 words of 8 bytes, and each counts as one error.
  EXPECT_EQ(json_number(r, "errors", -1), static_cast<double>(8 * MiB / 8)) << r;
  EXPECT_EQ(json_number(r, "iops_4k", -1), 0);
  EXPECT_EQ(json_number(r, "lat_ms", -1), 0);
  EXPECT_TRUE(entries(dir).empty());
}

namespace {

// Plays a file system without direct I/O, where open fails with EINVAL when O_DIRECT is set.
int open_refusing_direct(const char* path, int flags, mode_t mode) {
  if (flags & O_DIRECT) {
    errno = EINVAL;
    return -1;
  }
  return open(path, flags, mode);
}

int open_read_only(const char* path, int flags, mode_t mode) {
  // Swaps only the access mode and keeps the other flags, so the file can still be created and
  // opened. The failure comes later, when the first write gets EBADF.
  return open(path, (flags & ~O_ACCMODE) | O_RDONLY, mode);
}

}  // namespace

TEST(DiskTest, NoDirectIoRunsThroughTheCache) {
  TempDir dir;
  CapturedEvents ev;
  std::string r = run_disk(ev, dir.path, 0.02, quick(open_refusing_direct));
  EXPECT_EQ(json_number(r, "errors", -1), 0) << r;
  EXPECT_EQ(json_string(r, "error"), "");
  // The refused open must be followed by one without O_DIRECT, and the result must admit it.
  EXPECT_NE(r.find(R"("error":"","direct":false})"), std::string::npos) << r;
  EXPECT_TRUE(entries(dir).empty());
}

TEST(DiskTest, WriteFailureSkipsLaterPhases) {
  TempDir dir;
  CapturedEvents ev;
  std::string r = run_disk(ev, dir.path, 0.05, quick(open_read_only));
  EXPECT_EQ(json_string(r, "error"), std::string("write failed: ") + std::strerror(EBADF)) << r;
  EXPECT_EQ(ev.of("disk_tick").size(), 1u);  // the failed block at offset 0 still ticks
  EXPECT_EQ(json_number(r, "errors", -1), 0);
  EXPECT_EQ(json_number(r, "read_gbps", -1), 0);
  EXPECT_EQ(json_number(r, "iops_4k", -1), 0);
  EXPECT_TRUE(entries(dir).empty());
}

TEST(DiskTest, NoPathIsNotTheRootDirectory) {
  CapturedEvents ev;
  // Joining an empty directory with a slash and the file name would point into the root directory,
  // so the run has to stop with ENOENT.
  std::string r = run_disk(ev, "", 0.02, quick());
  EXPECT_EQ(json_string(r, "error"), std::string("cannot create test file: ") + std::strerror(ENOENT)) << r;
  EXPECT_EQ(json_number(r, "write_gbps", -1), 0);
}

// Someone plants links under the names the test will use: the linked file stays untouched.
TEST(DiskTest, PlantedLinkIsNotFollowed) {
  TempDir dir;
  TempDir other;
  std::string victim = other.path + "/victim";
  ASSERT_EQ(write_file_atomic(victim, "keep me"), "");
  long long now = static_cast<long long>(std::time(nullptr));
  std::vector<std::string> links;
  // The file name contains the time in seconds. Links from one second before to five after now,
  // seven in all, cover a clock that moves on before the test opens its file.
  for (long long t = now - 1; t <= now + 5; ++t) {
    links.push_back(dir.path + "/.kovra-disk-test-" + std::to_string(t) + ".tmp");
    ASSERT_EQ(symlink(victim.c_str(), links.back().c_str()), 0);
  }
  CapturedEvents ev;
  std::string r = run_disk(ev, dir.path, 0.02, quick());
  // ELOOP is what open reports when O_NOFOLLOW meets a symbolic link as the last part of the path.
  EXPECT_EQ(json_string(r, "error"), std::string("cannot create test file: ") + std::strerror(ELOOP)) << r;
  // A run that never opened its file has no direct field in its result.
  EXPECT_EQ(r.find("direct"), std::string::npos) << r;
  std::string text;
  ASSERT_TRUE(read_file(victim, text));
  EXPECT_EQ(text, "keep me");
  for (const auto& l : links) unlink(l.c_str());
  unlink(victim.c_str());
}
