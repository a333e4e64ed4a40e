// A drive's own health record, as smartctl (smartmontools) reports it in JSON.
// smartctl is run with an argument vector and a time-out, never through a shell.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/hw.h"

namespace hw {

// Whether a health record could be read, and if not, why.
enum class SmartAccess {
  pending,        // not asked yet
  read,           // a record was read
  no_permission,  // smartctl may not open the drive (needs root or raw disk access)
  no_record,      // the drive (or its USB bridge) gives no health record
  no_tool,        // smartctl is not installed
  timed_out,      // smartctl did not answer in time and was stopped
  failed,         // smartctl's answer could not be read
};

// The JSON name of an access value ("ok" is not one: see the verdict).
const char* smart_access_name(SmartAccess a);

// One reading. Counters are -1 and doubles NaN where the drive does not report them.
struct SmartReading {
  SmartAccess access = SmartAccess::pending;
  std::string note;      // smartctl's own message when there is no record
  std::string serial;    // identifies the drive across renames (sda today, sdb tomorrow)
  std::string protocol;  // "NVMe", "ATA", "SCSI"
  int passed = -1;       // overall self-assessment: 1 passed, 0 failed, -1 not given
  int64_t power_on_hours = -1;
  int64_t power_cycles = -1;
  double temp = kNaN;                // °C
  double wear_pct = kNaN;            // share of the rated endurance used, 0-100 (may pass 100)
  double spare_pct = kNaN;           // NVMe available spare
  double spare_threshold_pct = kNaN;
  int64_t media_errors = -1;         // NVMe media and data-integrity errors
  int64_t reallocated = -1;          // reallocated sectors (ATA 5, SCSI grown defects)
  int64_t pending = -1;              // sectors waiting to be remapped (ATA 197)
  int64_t uncorrectable = -1;        // offline-uncorrectable sectors (ATA 198)
  int64_t crc_errors = -1;           // interface CRC errors (ATA 199)
  int64_t unsafe_shutdowns = -1;     // NVMe unsafe shutdowns, ATA 174 or 192
  int64_t critical_warning = -1;     // NVMe critical-warning bits
  double read_t = kNaN;              // wall seconds of the reading
};

// Reads smartctl's JSON answer. `wall_now` dates the reading when the answer does not.
SmartReading parse_smartctl(std::string_view json, double wall_now);

// Texts of the set NVMe critical-warning bits, in bit order.
std::vector<std::string> critical_warning_texts(int64_t bits);

// The smartctl executable to run: `configured` when it holds a "/", else the first executable of
// that name (default "smartctl") in PATH, /usr/sbin or /sbin; empty when there is none.
std::string find_smartctl(const std::string& configured);

// Runs smartctl on `device` (a /dev path) and reads its answer. A drive asleep is not woken
// ("-n standby"): the reading then comes back as no_record with a note saying so.
SmartReading read_smart(const std::string& smartctl, const std::string& device, int timeout_ms, double wall_now,
                        const std::atomic<bool>* cancel = nullptr);

// The health record of the whole disk `name` (nvme0n1, sda) through the Env: its device node under
// the root, the configured smartctl and time-out.
SmartReading disk_health(const Env& env, const std::string& name, const std::atomic<bool>* cancel = nullptr);

}  // namespace hw
