/*
 * Lists the type 17 entries the kernel exports, reads each raw table and turns it into a module
 * record. memory_modules drives the work and decode_memory_device judges one table, with three
 * outcomes: a module, an empty slot, or data it rejects. Numbers sit at fixed offsets in the
 * formatted area, while texts are stored as string numbers that dmi_string looks up behind it.
 * Fields added by later SMBIOS versions are read only when the table's own length covers them.
 */
#include "agent/platform/dmi_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include "agent/platform/sysfs.h"

namespace hw {

namespace {

// Little-endian, whatever the host's order: bytes 00 40 give 0x4000. The casts to uint8_t keep
// bytes above 0x7F from being sign-extended. There is no bounds check, so the caller must have
// compared the length first.
uint32_t u16_at(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}

uint32_t u32_at(std::string_view s, size_t at) { return u16_at(s, at) | (u16_at(s, at + 2) << 16); }

// String number n (1-based) of the strings after the formatted area; empty for 0 or a missing one.
std::string dmi_string(std::string_view raw, size_t formatted_len, uint8_t n) {
  if (n == 0) return "";
  size_t at = formatted_len;
  // Each round steps over one NUL-terminated string. For "A1", "BANK 0" and n = 2, the first round
  // moves past "A1" and the second returns "BANK 0".
  for (uint8_t k = 1; at < raw.size(); ++k) {
    size_t end = raw.find('\0', at);
    if (end == std::string_view::npos) end = raw.size();
    if (k == n) {
      std::string s(raw.substr(at, end - at));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      // Firmware fills unused fields with placeholders.
      for (const char* none : {"Not Specified", "Unknown", "NO DIMM", "Undefined", "0000", "00000000"})
        if (s == none) return "";
      return s;
    }
    if (end == at) break;  // the double NUL ends the strings
    at = end + 1;
  }
  return "";
}

const char* memory_type(uint8_t t) {
  switch (t) {
    case 0x0F: return "SDRAM";
    case 0x12: return "DDR";
    case 0x13: return "DDR2";
    case 0x18: return "DDR3";
    case 0x1A: return "DDR4";
    case 0x1B: return "LPDDR";
    case 0x1C: return "LPDDR2";
    case 0x1D: return "LPDDR3";
    case 0x1E: return "LPDDR4";
    case 0x20: return "HBM";
    case 0x21: return "HBM2";
    case 0x22: return "DDR5";
    case 0x23: return "LPDDR5";
    case 0x24: return "HBM3";
    default: return "";
  }
}

const char* form_factor(uint8_t f) {
  switch (f) {
    case 0x09: return "DIMM";
    case 0x0B: return "RIMM";
    case 0x0C: return "SODIMM";
    case 0x0D: return "SRIMM";
    case 0x0E: return "FB-DIMM";
    case 0x0F: return "Die";
    case 0x10: return "CAMM";
    default: return "";
  }
}

}  // namespace

bool decode_memory_device(std::string_view raw, Dimm& out, bool& empty) {
  empty = false;
  out = Dimm();
  if (raw.size() < 0x15 || static_cast<uint8_t>(raw[0]) != 17) return false;
  size_t len = static_cast<uint8_t>(raw[1]);
  // The length byte is where the strings begin, so it must lie within the data; 0x15 bytes cover
  // every field read below without a further check.
  if (len < 0x15 || len > raw.size()) return false;
  uint32_t size = u16_at(raw, 0x0C);
  if (size == 0) {
    empty = true;
    return false;
  }
  // 0x7FFF means the size did not fit in 16 bits and stands in the 32-bit field at 0x1C.
  if (size == 0x7FFF && len >= 0x20) {
    out.size = static_cast<uint64_t>(u32_at(raw, 0x1C) & 0x7FFFFFFF) << 20;  // extended size, MB
    out.size_known = out.size > 0;
  } else if (size != 0xFFFF && size != 0x7FFF) {
    // Bit 15 selects the unit, KB when set and MB when clear: 0x4000 is 16384 MB, or 16 GB. A size
    // of 0xFFFF stays unknown, yet the module is still reported.
    out.size = size & 0x8000 ? static_cast<uint64_t>(size & 0x7FFF) << 10 : static_cast<uint64_t>(size) << 20;
    out.size_known = true;
  }
  out.form = form_factor(static_cast<uint8_t>(raw[0x0E]));
  std::string locator = dmi_string(raw, len, static_cast<uint8_t>(raw[0x10]));
  std::string bank = dmi_string(raw, len, static_cast<uint8_t>(raw[0x11]));
  out.slot = locator;
  // Bank "BANK 0" with locator "DIMM_A1" gives "BANK 0 DIMM_A1"; a bank already contained in the
  // locator is not repeated.
  if (!bank.empty() && locator.find(bank) == std::string::npos) out.slot = bank + (locator.empty() ? "" : " " + locator);
  out.type = memory_type(static_cast<uint8_t>(raw[0x12]));
  uint32_t rated = len >= 0x17 ? u16_at(raw, 0x15) : 0;
  // 0xFFFF sends the reader to the 32-bit speed field, present only in longer tables.
  if (rated == 0xFFFF && len >= 0x58) rated = u32_at(raw, 0x54);
  uint32_t configured = len >= 0x22 ? u16_at(raw, 0x20) : 0;
  if (configured == 0xFFFF && len >= 0x5C) configured = u32_at(raw, 0x58);
  out.speed = configured > 0 && configured != 0xFFFF ? configured : (rated != 0xFFFF ? rated : 0);
  if (len >= 0x1B) {
    out.vendor = dmi_string(raw, len, static_cast<uint8_t>(raw[0x17]));
    out.part = dmi_string(raw, len, static_cast<uint8_t>(raw[0x1A]));
  }
  return true;
}

MemModules memory_modules(const Env& env) {
  MemModules m;
  std::string dir = env.path("/sys/firmware/dmi/entries");
  std::vector<std::string> entries;
  for (const std::string& e : list_dir(dir))
    if (e.rfind("17-", 0) == 0) entries.push_back(e);
  if (entries.empty()) {
    m.note = path_exists(dir) ? "Firmware-ul nu descrie modulele de memorie (nicio tabelă DMI de tip 17)."
                              : "Firmware-ul nu oferă tabele DMI (mașină virtuală sau sistem fără SMBIOS).";
    return m;
  }
  bool denied = false;
  for (const std::string& e : entries) {
    std::string raw;
    if (!read_small(dir + "/" + e + "/raw", raw, 4096)) {
      // Unreadable without root; the entry still counts as a slot.
      if (::access((dir + "/" + e + "/raw").c_str(), F_OK) == 0) denied = true;
      ++m.slots;
      continue;
    }
    Dimm d;
    bool empty = false;
    bool ok = decode_memory_device(raw, d, empty);
    // Rejected data adds no slot, while an empty slot does.
    if (ok || empty) ++m.slots;
    if (ok) m.dimms.push_back(std::move(d));
  }
  // One decoded module is enough to leave the note empty, even if other entries were denied.
  if (m.dimms.empty())
    m.note = denied ? "Detaliile modulelor de memorie se citesc doar ca root (/sys/firmware/dmi)."
                    : "Tabelele firmware-ului nu arată niciun modul de memorie.";
  return m;
}

}  // namespace hw
