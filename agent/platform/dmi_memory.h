// The installed memory modules from the firmware's memory-device tables (SMBIOS type 17), read from
// /sys/firmware/dmi/entries/17-*/raw and decoded here (no dmidecode). The files are root's only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/platform/hw.h"

namespace hw {

struct Dimm {
  std::string slot;     // device locator ("DIMM_A1", "ChannelA-DIMM0"), with the bank when it adds one
  uint64_t size = 0;    // bytes; 0 when the table says the size is unknown
  bool size_known = false;
  std::string type;     // "DDR4", "DDR5", "LPDDR5"...; empty when unknown
  std::string form;     // "DIMM", "SODIMM"...; empty when unknown
  uint32_t speed = 0;   // MT/s, the configured speed when given, else the rated one; 0 when unknown
  std::string vendor;
  std::string part;
};

struct MemModules {
  int32_t slots = 0;         // memory-device entries, filled or not
  std::vector<Dimm> dimms;   // installed modules only
  std::string note;          // why there are no modules to show; empty when there are
};

// One type-17 structure (formatted area and its strings). False when it is not one, or the slot is
// empty (no module installed: `empty` is set then).
bool decode_memory_device(std::string_view raw, Dimm& out, bool& empty);
MemModules memory_modules(const Env& env);

}  // namespace hw
