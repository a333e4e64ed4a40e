#include "tester/worker/system/disk_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>

#include "common/json_writer.h"
#include "common/mix.h"
#include "tester/base/emit.h"
#include "tester/base/event_names.h"
#include "tester/worker/system/word_patterns.h"

namespace {

constexpr size_t kAlign = 4096;
constexpr size_t kBlockWords = kDiskBlockBytes / 8;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double gbps(uint64_t bytes, double secs) { return static_cast<double>(bytes) / std::max(0.000001, secs) / 1e9; }

// A zero return moves nothing and leaves errno untouched; call it an I/O error.
std::string sys_message(ssize_t r) { return std::strerror(r < 0 ? errno : EIO); }

struct AlignedBuf {
  void* p = nullptr;
  explicit AlignedBuf(size_t bytes) {
    if (posix_memalign(&p, kAlign, bytes) != 0) p = nullptr;
    else std::memset(p, 0, bytes);
  }
  ~AlignedBuf() { std::free(p); }
  AlignedBuf(const AlignedBuf&) = delete;
  AlignedBuf& operator=(const AlignedBuf&) = delete;
  uint64_t* words() const { return static_cast<uint64_t*>(p); }
};

// Runs one job beside the caller so that making or checking a block overlaps the device's work
// on the next one; where the system refuses a thread the job runs in place.
class Beside {
 public:
  void start(std::function<void()> job) {
    wait();
    try {
      t_ = std::thread(job);
    } catch (const std::system_error&) {
      job();
    }
  }
  void wait() {
    if (t_.joinable()) t_.join();
  }
  ~Beside() { wait(); }

 private:
  std::thread t_;
};

// Positioned I/O of a whole buffer, continuing after short transfers. Returns the bytes moved;
// `err` holds the last result when it stopped early (0 or -1).
template <typename Op>
size_t transfer_all(Op op, size_t bytes, ssize_t& err) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t r = op(done);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      err = r;
      return done;
    }
    done += static_cast<size_t>(r);
  }
  return done;
}

void fill_block(uint64_t* buf, uint64_t off) { pattern_fill(0, 0, off / 8, buf, kBlockWords); }

void emit_tick(uint64_t off) {
  JsonWriter w;
  w.begin_object().kv("ev", ev::kDiskTick).kv("phase", "write").kv("mb", off >> 20).end();
  emit_line(w);
}

// Drops the file's cached pages so that the next reads go to the device where one exists.
void drop_cache(int fd) {
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

struct Measures {
  uint64_t errors = 0;
  double write_gbps = 0, read_gbps = 0, iops_4k = 0, lat_ms = 0;
};

}  // namespace

uint64_t disk_file_size(double max_gb) {
  uint64_t planned = 2ull << 30;
  if (max_gb > 0) {
    double b = max_gb * 1073741824.0;
    planned = b < 18446744073709551615.0 ? static_cast<uint64_t>(b) : UINT64_MAX;
  }
  planned = planned / kDiskBlockBytes * kDiskBlockBytes;
  return std::max(planned, kDiskBlockBytes);
}

void disk_test(const std::string& path, const std::string& label, double max_gb, const DiskTestOptions& opt) {
  std::string file = path + "/.kovra-disk-test-" + std::to_string(static_cast<long long>(std::time(nullptr))) + ".tmp";
  uint64_t size = disk_file_size(max_gb);
  uint64_t blocks = size / kDiskBlockBytes;
  DiskOpenFn open_fn = opt.open_fn ? opt.open_fn : [](const char* p, int f, mode_t m) { return ::open(p, f, m); };

  std::string error;
  Measures m;
  int fd = -1;
  bool opened = false;
  bool direct = true;
  bool created = false;
  AlignedBuf a(kDiskBlockBytes), b(kDiskBlockBytes), small(kAlign);
  uint64_t* buf[2] = {a.words(), b.words()};
  if (!a.p || !b.p || !small.p) {
    error = "out of memory";
  } else if (path.empty()) {
    // No directory given: never fall back to the file system's root.
    error = std::string("cannot create test file: ") + std::strerror(ENOENT);
  } else {
    // No symlinks: a planted link in a shared directory must not make us truncate someone's file.
    int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    fd = open_fn(file.c_str(), flags | O_DIRECT, 0600);
    if (fd < 0 && errno == EINVAL) {  // the file system has no direct I/O (may have made the file)
      created = true;
      direct = false;
      fd = open_fn(file.c_str(), flags, 0600);
    }
    if (fd < 0)
      error = std::string("cannot create test file: ") + std::strerror(errno);
    else
      created = opened = true;
  }

  if (opened) {
    Beside beside;
    // Write phase: block n+1 is made while block n goes to the device.
    auto t0 = Clock::now();
    fill_block(buf[0], 0);
    for (uint64_t k = 0; k < blocks && error.empty(); ++k) {
      uint64_t off = k * kDiskBlockBytes;
      uint64_t* cur = buf[k & 1];
      if (k + 1 < blocks) {
        uint64_t* nxt = buf[(k + 1) & 1];
        beside.start([nxt, off] { fill_block(nxt, off + kDiskBlockBytes); });
      }
      ssize_t err = 0;
      auto pw = [&](size_t done) {
        return pwrite(fd, reinterpret_cast<char*>(cur) + done, kDiskBlockBytes - done, static_cast<off_t>(off + done));
      };
      size_t done = transfer_all(pw, kDiskBlockBytes, err);
      if (done < kDiskBlockBytes && err < 0 && errno == EINVAL && direct && k == 0 && done == 0) {
        // Accepted the flag at open but not the transfer: carry on through the page cache.
        direct = false;
        int fl = fcntl(fd, F_GETFL);
        if (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0) done = transfer_all(pw, kDiskBlockBytes, err);
      }
      if (done < kDiskBlockBytes) error = "write failed: " + sys_message(err);
      beside.wait();
      if (off % kDiskTickBytes == 0) emit_tick(off);
    }
    fsync(fd);
    m.write_gbps = gbps(size, since(t0));
    if (!direct) drop_cache(fd);

    if (opt.after_write) opt.after_write(opt.ctx, fd, file, size);

    // Read phase: block n is compared while block n+1 comes in.
    if (error.empty()) {
      uint64_t bad[2] = {0, 0};
      t0 = Clock::now();
      for (uint64_t k = 0; k < blocks && error.empty(); ++k) {
        uint64_t off = k * kDiskBlockBytes;
        uint64_t* cur = buf[k & 1];
        ssize_t err = 0;
        auto pr = [&](size_t done) {
          return pread(fd, reinterpret_cast<char*>(cur) + done, kDiskBlockBytes - done, static_cast<off_t>(off + done));
        };
        size_t done = transfer_all(pr, kDiskBlockBytes, err);
        beside.wait();
        if (done < kDiskBlockBytes) {
          error = "read failed: " + sys_message(err);
          size_t got = done / 8;  // every word that did not arrive is an error
          bad[k & 1] += pattern_check(0, 0, off / 8, cur, got, nullptr, nullptr) + (kBlockWords - got);
          break;
        }
        uint64_t* slot = &bad[k & 1];
        beside.start([cur, off, slot] { *slot += pattern_check(0, 0, off / 8, cur, kBlockWords, nullptr, nullptr); });
      }
      beside.wait();
      m.read_gbps = gbps(size, since(t0));
      m.errors = bad[0] + bad[1];
      if (!direct) drop_cache(fd);
    }

    // Random 4 KiB reads for a fixed time; their data is not checked.
    if (error.empty()) {
      uint64_t pages = size / kAlign;
      uint32_t i = 0;
      t0 = Clock::now();
      while (since(t0) < opt.random_seconds) {
        off_t off = static_cast<off_t>(splitmix64(i) % pages * kAlign);
        if (pread(fd, small.p, kAlign, off) != static_cast<ssize_t>(kAlign)) break;
        ++i;
      }
      double secs = since(t0);
      m.iops_4k = i / std::max(0.000001, secs);
      m.lat_ms = i ? secs * 1000 / i : 0;
    }
    close(fd);
  }
  // Only a file this run made is removed: another one by that name is not ours to delete.
  if (created) unlink(file.c_str());

  JsonWriter w;
  w.begin_object()
      .kv("ev", ev::kResult)
      .kv("kind", "disk")
      .kv("path", path)
      .kv("label", label)
      .kv("tested_mb", size >> 20)
      .kv("errors", m.errors)
      .kv("write_gbps", m.write_gbps)
      .kv("read_gbps", m.read_gbps)
      .kv("iops_4k", m.iops_4k)
      .kv("lat_ms", m.lat_ms)
      .kv("error", error);
  if (opened) w.kv("direct", direct);
  w.end();
  emit_line(w);
}
