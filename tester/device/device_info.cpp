// The information document: the cards a worker finds, versions, presets and the catalog.
#include <cstdlib>
#include <unistd.h>

#include "common/json_scan.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/version.h"
#include "tester/base/child.h"
#include "tester/device/device_info.h"

namespace {

// The card objects of an info line: from "gpus":[ on, each `{` up to the first `}` after it.
std::vector<std::string> card_objects(const std::string& line) {
  // Stays empty when the line has no "gpus" array, which the caller treats as no cards.
  std::vector<std::string> out;
  size_t at = line.find("\"gpus\":[");
  if (at == std::string::npos) return out;
  for (;;) {
    size_t open = line.find('{', at);
    if (open == std::string::npos) break;
    size_t close = line.find('}', open);
    // An object cut off before its brace is kept to the end of the line, so the fields that did
    // arrive can still be read.
    if (close == std::string::npos) {
      out.push_back(line.substr(open));
      break;
    }
    // Ending at the first `}` works only while a card object is flat; a nested object would split
    // it.
    out.push_back(line.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

}  // namespace

DeviceInfo::DeviceInfo(std::string exe_path) : exe_path_(std::move(exe_path)) {
  // The binding comes first because the clock-lock method depends on whether it succeeded.
  nvml_ok_ = nvml_.init();
  clock_lock_ = clock_lock_method(nvml_ok_);
}

std::string DeviceInfo::driver() const { return nvml_ok_ ? nvml_.driver : std::string(); }

void DeviceInfo::refresh() {
  std::lock_guard<std::mutex> refresh_lock(refresh_mutex_);
  // The disks are published before the worker starts, because catalog() below reads them back from
  // `disks_`.
  std::vector<DiskTarget> new_disks = system_disk_targets(std::getenv("TMPDIR"), std::getenv("HOME"));
  {
    std::lock_guard<std::mutex> lk(mutex_);
    disks_ = new_disks;
  }

  std::string out;
  // Only `refresh_mutex_` is held while the worker runs, so readers keep getting the previous
  // document. The call's result is not looked at; success is judged from the captured text.
  run_capture({exe_path_, "--worker", "--info"}, out, 30000);

  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    // A last line without a newline still counts.
    if (nl == std::string::npos) {
      lines.push_back(out.substr(pos));
      break;
    }
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }

  bool cuda_ok = false;
  std::string err, cuda_ver;
  std::vector<GpuDesc> cards;
  for (const std::string& line : lines) {
    // Other output is skipped. If several info lines arrive, the last one decides the flag, error
    // and version, while their cards add up.
    if (line.find("\"ev\":\"info\"") == std::string::npos) continue;
    cuda_ok = line.find("\"cuda\":true") != std::string::npos;
    err = json_string(line, "error");
    cuda_ver = json_string(line, "cuda_version");
    for (const std::string& obj : card_objects(line)) {
      GpuDesc g;
      g.index = static_cast<int32_t>(json_number(obj, "index", 0));
      g.name = json_string(obj, "name");
      g.bus = json_string(obj, "bus");
      g.cc = json_string(obj, "cc");
      g.sms = static_cast<int32_t>(json_number(obj, "sms", 0));
      double mb = json_number(obj, "vram_mb", 0);
      // A missing or negative size becomes 0, since converting a negative double to an unsigned
      // type is undefined.
      g.vram_mb = mb > 0 ? static_cast<uint64_t>(mb) : 0;
      if (nvml_ok_) {
        g.nvml = nvml_.index_of_bus(g.bus);
        if (g.nvml >= 0) {
          std::vector<GpuTelemetry> tel = nvml_.read(true);
          // The bus lookup and the reading are separate calls, so the index is checked against the
          // list before use.
          if (static_cast<size_t>(g.nvml) < tel.size()) g.max_clock = tel[static_cast<size_t>(g.nvml)].clk_max;
        }
      }
      cards.push_back(g);
    }
  }
  // A worker that reports neither CUDA nor an error gets one made from its output, cut to 300
  // characters.
  if (!cuda_ok && err.empty()) err = out.empty() ? "test worker did not start" : trim(out).substr(0, 300);

  // Presets and catalog are worked out for the first card only, or for a default description when
  // there is none.
  GpuDesc first = cards.empty() ? GpuDesc() : cards.front();
  JsonWriter w;
  w.begin_object()
      .kv("app", "kovra-gpu")
      .kv("version", kVersion)
      .kv("os", "linux")
      .kv("cuda", cuda_ok && !cards.empty())
      .kv("cuda_version", cuda_ver)
      .kv("error", err)
      .kv("driver", driver())
      .kv("clock_lock", clock_lock_)
      .kv("admin", ::geteuid() == 0);
  w.key("gpus").begin_array();
  for (const GpuDesc& g : cards)
    w.begin_object()
        .kv("index", g.index)
        .kv("name", g.name)
        .kv("bus", g.bus)
        .kv("cc", g.cc)
        .kv("sms", g.sms)
        .kv("vram_mb", g.vram_mb)
        .kv("max_clock", g.max_clock)
        .kv("nvml", g.nvml)
        .end();
  w.end();
  w.key("presets");
  write_preset_summaries(w, first, clock_lock_);
  w.key("catalog");
  // catalog() locks `mutex_` itself, so the lock must not be held yet at this point.
  write_catalog(w, catalog(first, !cards.empty()));
  w.end();

  // One lock covers all four results, so start_facts() never pairs new cards with an old error.
  std::lock_guard<std::mutex> lk(mutex_);
  gpus_ = std::move(cards);
  error_ = err;
  cuda_version_ = cuda_ver;
  info_ = w.text();
}

std::string DeviceInfo::info_json() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return info_;
}

std::string DeviceInfo::live_json() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return live_;
}

std::string DeviceInfo::cuda_version() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return cuda_version_;
}

std::vector<CatalogEntry> DeviceInfo::catalog(const GpuDesc& gpu, bool card) const {
  std::vector<DiskTarget> d;
  {
    // The disks are copied out so that the catalog is built without the lock.
    std::lock_guard<std::mutex> lk(mutex_);
    d = disks_;
  }
  return build_catalog(gpu, card, clock_lock_, d);
}

void DeviceInfo::start_facts(std::vector<GpuDesc>& gpus, std::string& error, std::vector<DiskTarget>& disks) const {
  std::lock_guard<std::mutex> lk(mutex_);
  gpus = gpus_;
  error = error_;
  disks = disks_;
}
