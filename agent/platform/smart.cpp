// smartctl's JSON answer read into a SmartReading: NVMe health log, ATA attributes and device
// statistics, SCSI defect counts, and why there is no record when there is none.
#include "agent/platform/smart.h"

#include <cmath>
#include <cstdio>

#include "agent/platform/run_program.h"
#include "agent/platform/sysfs.h"
#include "common/json_tree.h"

namespace hw {

namespace {

// smartctl's exit-status bits.
constexpr int kExitOpenFailed = 1 << 1;  // device could not be opened or did not identify itself

// A count that is absent or negative comes back as -1, which the callers test with "< 0" to decide
// whether another source should fill the field.
int64_t count_at(const JsonNode& root, std::initializer_list<std::string_view> path) {
  double v = json_num_at(root, path, -1);
  return v >= 0 ? static_cast<int64_t>(v) : -1;
}

// The ATA attribute with this id, or null.
const JsonNode* ata_attribute(const JsonNode& root, int id) {
  const JsonNode* table = root.at({"ata_smart_attributes", "table"});
  if (!table || table->type != JsonNode::Type::array) return nullptr;
  for (const JsonNode& a : table->items)
    if (json_num_at(a, {"id"}, -1) == id) return &a;
  return nullptr;
}

// The raw count of an ATA attribute. Vendors pack extra fields into the upper bytes of some raw
// values; the counts read here live in the low 32 bits.
int64_t ata_raw(const JsonNode& root, int id) {
  const JsonNode* a = ata_attribute(root, id);
  if (!a) return -1;
  double v = json_num_at(*a, {"raw", "value"}, -1);
  if (v < 0) return -1;
  // A raw value of 77309411333 (0x1200000005) becomes 5. The cast to an integer has to come first,
  // since a double cannot be masked.
  return static_cast<int64_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
}

// The normalised value (starting at 100, falling as the drive wears) of the first of these
// attributes present, as a share of life used; NaN when none is there.
double ata_wear(const JsonNode& root) {
  // 177 Wear_Leveling_Count, 233 Media_Wearout_Indicator, 231 SSD_Life_Left,
  // 202 Percent_Lifetime_Remain, 169 Remaining_Lifetime_Perc.
  for (int id : {177, 233, 231, 202, 169}) {
    // The order of the ids is their precedence. An attribute whose value lies outside 0-100 is
    // passed over and the next id is tried; a value of 97 gives 3 % used.
    const JsonNode* a = ata_attribute(root, id);
    if (!a) continue;
    double v = json_num_at(*a, {"value"}, -1);
    if (v >= 0 && v <= 100) return 100 - v;
  }
  return NAN;
}

// The "Percentage Used Endurance Indicator" of the ATA device statistics (general SSD page).
double ata_endurance_used(const JsonNode& root) {
  const JsonNode* pages = root.at({"ata_device_statistics", "pages"});
  if (!pages || pages->type != JsonNode::Type::array) return NAN;
  // The entry is recognised by its name alone, so every page is searched. The value is already a
  // share used and is not capped: it can pass 100, unlike the result of ata_wear.
  for (const JsonNode& p : pages->items) {
    const JsonNode* table = p.get("table");
    if (!table || table->type != JsonNode::Type::array) continue;
    for (const JsonNode& e : table->items) {
      const JsonNode* name = e.get("name");
      if (name && name->str == "Percentage Used Endurance Indicator") {
        double v = json_num_at(e, {"value"}, -1);
        if (v >= 0) return v;
      }
    }
  }
  return NAN;
}

// Joins the messages with spaces into one string, which parse_smartctl both searches for
// permission errors and shows as the note when there is no record.
std::string messages_text(const JsonNode& root) {
  std::string out;
  const JsonNode* msgs = root.at({"smartctl", "messages"});
  if (!msgs || msgs->type != JsonNode::Type::array) return out;
  for (const JsonNode& m : msgs->items) {
    const JsonNode* s = m.get("string");
    if (!s || s->str.empty()) continue;
    if (!out.empty()) out += " ";
    out += s->str;
  }
  return out;
}

bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

const char* smart_access_name(SmartAccess a) {
  // There is no default case, so a compiler can warn when a new enumerator is left out; the return
  // after the switch covers values outside the enumeration.
  switch (a) {
    case SmartAccess::pending: return "pending";
    case SmartAccess::read: return "read";
    case SmartAccess::no_permission: return "no_permission";
    case SmartAccess::no_record: return "no_record";
    case SmartAccess::no_tool: return "no_tool";
    case SmartAccess::timed_out: return "timed_out";
    case SmartAccess::failed: return "failed";
  }
  return "failed";
}

std::vector<std::string> critical_warning_texts(int64_t bits) {
  static const char* kTexts[] = {"rezerva sub prag", "temperatură în afara limitelor", "fiabilitate scăzută",
                                 "trecut doar pe citire", "memoria de siguranță a eșuat",
                                 "memoria persistentă doar pe citire"};
  std::vector<std::string> out;
  // -1 stands for "not reported". It has every bit set, so without this test it would produce all
  // the texts.
  if (bits <= 0) return out;
  for (size_t b = 0; b < sizeof kTexts / sizeof kTexts[0]; ++b)
    if (bits & (int64_t{1} << b)) out.emplace_back(kTexts[b]);
  // Bits from 6 up have no text of their own and share one entry, which prints the whole mask:
  // 0x41 gives the text of bit 0 and then "0x41".
  if (bits >> 6) out.emplace_back("alt avertisment (0x" + [&] {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(bits));
    return std::string(buf);
  }() + ")");
  return out;
}

// Fields common to all protocols are read first, then the NVMe, ATA and SCSI blocks add their own.
// The blocks replace hours, cycles and temperature only while these are still -1 or NaN, so the
// common sections must stay ahead of them.
SmartReading parse_smartctl(std::string_view json, double wall_now) {
  SmartReading r;
  r.read_t = wall_now;
  JsonNode root;
  std::string err;
  if (!json_parse(json, root, err) || root.type != JsonNode::Type::object) {
    r.access = SmartAccess::failed;
    r.note = "Răspunsul lui smartctl nu se poate citi (" + err + ").";
    return r;
  }
  double t = json_num_at(root, {"local_time", "time_t"}, NAN);
  // The answer's own clock wins over wall_now; a missing, zero or negative time leaves wall_now in
  // place.
  if (std::isfinite(t) && t > 0) r.read_t = t;
  int exit = static_cast<int>(json_num_at(root, {"smartctl", "exit_status"}, 0));
  std::string msg = messages_text(root);
  if (const JsonNode* s = root.get("serial_number")) r.serial = s->str;
  if (const JsonNode* p = root.at({"device", "protocol"})) r.protocol = p->str;

  const JsonNode* nvme = root.get("nvme_smart_health_information_log");
  const JsonNode* status = root.get("smart_status");
  bool has_attrs = root.get("ata_smart_attributes") != nullptr;
  const JsonNode* scsi_errors = root.get("scsi_error_counter_log");
  bool has_scsi = root.get("scsi_grown_defect_list") != nullptr || scsi_errors;
  // Whether there is a record depends on the sections present, not on the exit status: smartctl
  // also sets status bits for a failing drive whose record it did read, and that record must not
  // be dropped.
  if (!nvme && !status && !has_attrs && !has_scsi) {
    // The open-failed bit does not tell a refused open from other failures, so the message text
    // decides. The two phrases are the system's texts for EACCES and EPERM.
    if (contains(msg, "Permission denied") || contains(msg, "Operation not permitted")) {
      r.access = SmartAccess::no_permission;
    } else {
      r.access = SmartAccess::no_record;
      // smartctl's own words are kept when it gave any. Otherwise the open failure is tried before
      // the general text, because the first assignment makes the second test false.
      if (msg.empty() && (exit & kExitOpenFailed)) msg = "smartctl nu a putut deschide discul.";
      if (msg.empty()) msg = "Discul nu are o înregistrare de sănătate (SMART).";
    }
    r.note = msg;
    return r;
  }

  r.access = SmartAccess::read;
  // passed stays -1 when the status section is there without a boolean verdict, so a missing
  // verdict is not taken for a failed one.
  if (const JsonNode* p = status ? status->get("passed") : nullptr)
    if (p->type == JsonNode::Type::boolean) r.passed = p->b ? 1 : 0;
  r.power_on_hours = count_at(root, {"power_on_time", "hours"});
  r.power_cycles = count_at(root, {"power_cycle_count"});
  r.temp = json_num_at(root, {"temperature", "current"}, NAN);

  if (nvme) {
    const JsonNode& n = *nvme;
    r.critical_warning = count_at(n, {"critical_warning"});
    if (std::isnan(r.temp)) r.temp = json_num_at(n, {"temperature"}, NAN);
    r.spare_pct = json_num_at(n, {"available_spare"}, NAN);
    r.spare_threshold_pct = json_num_at(n, {"available_spare_threshold"}, NAN);
    r.wear_pct = json_num_at(n, {"percentage_used"}, NAN);
    r.media_errors = count_at(n, {"media_errors"});
    r.unsafe_shutdowns = count_at(n, {"unsafe_shutdowns"});
    if (r.power_on_hours < 0) r.power_on_hours = count_at(n, {"power_on_hours"});
    if (r.power_cycles < 0) r.power_cycles = count_at(n, {"power_cycles"});
  }
  if (has_attrs) {
    r.reallocated = ata_raw(root, 5);
    r.pending = ata_raw(root, 197);
    r.uncorrectable = ata_raw(root, 198);
    r.crc_errors = ata_raw(root, 199);
    r.unsafe_shutdowns = ata_raw(root, 174);
    // Attribute 192 is consulted only when 174 is absent.
    if (r.unsafe_shutdowns < 0) r.unsafe_shutdowns = ata_raw(root, 192);
    if (r.power_on_hours < 0) r.power_on_hours = ata_raw(root, 9);
    if (r.power_cycles < 0) r.power_cycles = ata_raw(root, 12);
    // The device statistics state the share used directly, so they come before the estimate from
    // normalised attributes.
    r.wear_pct = ata_endurance_used(root);
    if (std::isnan(r.wear_pct)) r.wear_pct = ata_wear(root);
  }
  if (has_scsi) {
    // SAS and SCSI drives: blocks moved to the grown defect list are the reallocated ones, and the
    // error counter log's uncorrected read, write and verify errors add up to the uncorrectable count.
    r.reallocated = count_at(root, {"scsi_grown_defect_list"});
    if (scsi_errors) {
      for (std::string_view kind : {"read", "write", "verify"}) {
        int64_t n = count_at(*scsi_errors, {kind, "total_uncorrected_errors"});
        // The sum starts from 0 at the first count found, because adding to the -1 marker would
        // lose one: read 2, write absent and verify 1 give 3. With no counts at all the field
        // keeps -1.
        if (n >= 0) r.uncorrectable = (r.uncorrectable < 0 ? 0 : r.uncorrectable) + n;
      }
    }
    if (r.power_cycles < 0) r.power_cycles = count_at(root, {"scsi_start_stop_cycle_counter", "accumulated_start_stop_cycles"});
  }
  return r;
}

std::string find_smartctl(const std::string& configured) {
  // A configured path is returned without a check. If it cannot be executed, run_program does not
  // start it and read_smart reports no_tool.
  if (configured.find('/') != std::string::npos) return configured;
  // Debian installs it in /usr/sbin, which a user's PATH often lacks.
  return find_program(configured.empty() ? "smartctl" : configured, "/usr/sbin:/sbin");
}

SmartReading read_smart(const std::string& smartctl, const std::string& device, int timeout_ms, double wall_now,
                        const std::atomic<bool>* cancel) {
  SmartReading r;
  r.read_t = wall_now;
  RunResult run;
  // An empty path leaves run at its defaults, where started is false, so a missing tool and a
  // failed launch share the next branch.
  if (!smartctl.empty()) run = run_program({smartctl, "--json=c", "-a", "-n", "standby", device}, timeout_ms, cancel);
  if (!run.started) {
    r.access = SmartAccess::no_tool;
    r.note = "smartctl nu e instalat (pachetul smartmontools).";
    return r;
  }
  // This must come before parsing. run_program also sets timed_out when a cancel or the 1 MiB
  // limit cut the output short, and such partial JSON would otherwise be reported as an unreadable
  // answer.
  if (run.timed_out) {
    r.access = SmartAccess::timed_out;
    r.note = "smartctl nu a răspuns în " + std::to_string(timeout_ms / 1000) + " s și a fost oprit.";
    return r;
  }
  r = parse_smartctl(run.out, wall_now);
  // A sleeping drive has no health sections, so the parser has already called it no_record with
  // smartctl's message as the note. Only the note is replaced here; access stays the same.
  if (r.access == SmartAccess::no_record && r.note.find("STANDBY") != std::string::npos)
    r.note = "Discul doarme; nu îl trezim doar ca să-i citim sănătatea.";
  return r;
}

SmartReading disk_health(const Env& env, const std::string& name, const std::atomic<bool>* cancel) {
  double now = env.wall_now ? env.wall_now() : 0;
  std::string device = env.path("/dev/" + name);
  // The name must be a single component directly under /dev, so one with a slash is refused.
  // Checking that the node exists first avoids starting smartctl for a disk that has none.
  if (name.empty() || name.find('/') != std::string::npos || !path_exists(device)) {
    SmartReading r;
    r.access = SmartAccess::no_record;
    r.read_t = now;
    r.note = "Discul nu are un dispozitiv în /dev.";
    return r;
  }
  return read_smart(find_smartctl(env.smartctl), device, env.smartctl_timeout_ms, now, cancel);
}

}  // namespace hw
