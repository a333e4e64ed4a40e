// Memory modules decoded from firmware type-17 tables: two modules, an empty slot, a module whose
// size the firmware does not know; and what is said when there are no tables.
#include <gtest/gtest.h>

#include "agent/sample/collector.h"
#include "agent/config/config.h"
#include "agent/platform/dmi_memory.h"
#include "test/agent/platform/fixture_tree.h"
#include "test/agent/platform/json_walk.h"

namespace {

// One SMBIOS 3.x memory-device structure (0x5C bytes formatted) and its strings.
struct Table17 {
  uint16_t size = 0;       // the 0x0C field
  uint32_t ext_mb = 0;     // extended size
  uint8_t form = 0x09;
  uint8_t type = 0x1A;
  uint16_t speed = 0, configured = 0;
  std::vector<std::string> strings;  // locator, bank, vendor, serial, asset, part (1-based numbers)
};

std::string raw(const Table17& t) {
  std::string s(0x5C, '\0');
  auto w16 = [&](size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  s[0] = 17;
  s[1] = 0x5C;
  w16(0x0C, t.size);
  w16(0x1C, t.ext_mb & 0xFFFF);
  w16(0x1E, t.ext_mb >> 16);
  s[0x0E] = static_cast<char>(t.form);
  s[0x10] = 1;  // locator
  s[0x11] = 2;  // bank
  s[0x12] = static_cast<char>(t.type);
  w16(0x15, t.speed);
  s[0x17] = 3;  // vendor
  s[0x18] = 4;
  s[0x19] = 5;
  s[0x1A] = 6;  // part
  w16(0x20, t.configured);
  for (const std::string& str : t.strings) s += str + '\0';
  s += '\0';
  return s;
}

void add_tables(const FakeMachine& m) {
  put(m, "/sys/firmware/dmi/entries/17-0/raw",
      raw({16384, 0, 0x0C, 0x1A, 3200, 2933, {"ChannelA-DIMM0", "BANK 0", "Samsung", "1234", "None", "M471A2K43DB1-CWE  "}}));
  put(m, "/sys/firmware/dmi/entries/17-1/raw",
      raw({0, 0, 0x0C, 0x02, 0, 0, {"ChannelA-DIMM1", "BANK 1", "Not Specified", "", "", "Not Specified"}}));
  put(m, "/sys/firmware/dmi/entries/17-2/raw",
      raw({0x7FFF, 32768, 0x09, 0x22, 5600, 0, {"DIMM_B1", "P0 CHANNEL B", "Kingston", "9", "", "KF556C40-32"}}));
  put(m, "/sys/firmware/dmi/entries/17-3/raw",
      raw({0xFFFF, 0, 0x09, 0x02, 0, 0, {"DIMM_B2", "P0 CHANNEL B", "Unknown", "", "", "Unknown"}}));
  put(m, "/sys/firmware/dmi/entries/16-0/raw", std::string("\x10\x17", 2));  // another type: not a slot
}

}  // namespace

TEST(DmiMemory, ModulesEmptySlotAndUnknownSize) {
  auto m = make_machine("intel_laptop");
  add_tables(*m);
  hw::MemModules got = hw::memory_modules(env_of(m));
  EXPECT_EQ(got.slots, 4);
  EXPECT_EQ(got.note, "");
  ASSERT_EQ(got.dimms.size(), 3u);
  const hw::Dimm& a = got.dimms[0];
  EXPECT_EQ(a.slot, "BANK 0 ChannelA-DIMM0");
  EXPECT_EQ(a.size, 16ull << 30);
  EXPECT_EQ(a.type, "DDR4");
  EXPECT_EQ(a.form, "SODIMM");
  EXPECT_EQ(a.speed, 2933u) << "the configured speed, not the rated 3200";
  EXPECT_EQ(a.vendor, "Samsung");
  EXPECT_EQ(a.part, "M471A2K43DB1-CWE");
  const hw::Dimm& b = got.dimms[1];
  EXPECT_EQ(b.size, 32ull << 30) << "the extended size field";
  EXPECT_EQ(b.type, "DDR5");
  EXPECT_EQ(b.speed, 5600u);
  const hw::Dimm& c = got.dimms[2];
  EXPECT_FALSE(c.size_known);
  EXPECT_EQ(c.type, "");
  EXPECT_EQ(c.vendor, "") << "placeholders are no vendor";

  Config cfg;
  Collector col(cfg, env_of(m));
  col.sample(false);
  std::string mem = member(col.doc, "mem");
  EXPECT_EQ(member(mem, "slots"), "4");
  std::vector<std::string> dimms = items(member(mem, "dimms"));
  ASSERT_EQ(dimms.size(), 3u);
  EXPECT_EQ(member(dimms[0], "size"), "17179869184");
  EXPECT_EQ(member(dimms[2], "size"), "null");
  EXPECT_EQ(member(dimms[2], "speed"), "null");
  EXPECT_EQ(member(mem, "dimms_note"), "\"\"");
}

TEST(DmiMemory, NoTablesGiveAReason) {
  auto m = make_machine("bare_vm");
  hw::MemModules none = hw::memory_modules(env_of(m));
  EXPECT_EQ(none.slots, 0);
  EXPECT_TRUE(none.dimms.empty());
  EXPECT_NE(none.note.find("DMI"), std::string::npos) << none.note;
  // Tables present but holding no memory device.
  put(*m, "/sys/firmware/dmi/entries/0-0/raw", std::string("\0\x18", 2));
  EXPECT_NE(hw::memory_modules(env_of(m)).note.find("tip 17"), std::string::npos);
}

TEST(DmiMemory, DamagedTablesAreNotModules) {
  hw::Dimm d;
  bool empty = true;
  EXPECT_FALSE(hw::decode_memory_device("", d, empty));
  EXPECT_FALSE(empty);
  EXPECT_FALSE(hw::decode_memory_device(std::string("\x11\x05\x00\x00\x00", 5), d, empty));
  std::string cut = raw({8192, 0, 0x09, 0x1A, 2400, 0, {"DIMM0"}});
  cut[1] = static_cast<char>(0x7F);  // says it is longer than it is
  EXPECT_FALSE(hw::decode_memory_device(cut, d, empty));
  // A string number past the strings given reads as empty.
  std::string ok = raw({8192, 0, 0x09, 0x1A, 2400, 0, {"DIMM0"}});
  ASSERT_TRUE(hw::decode_memory_device(ok, d, empty));
  EXPECT_EQ(d.slot, "DIMM0");
  EXPECT_EQ(d.vendor, "");
  EXPECT_EQ(d.size, 8ull << 30);
}
