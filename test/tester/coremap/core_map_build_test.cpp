#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tester/coremap/core_map.h"
#include "tester/coremap/core_map_build.h"

namespace {

std::string xid(const std::string& stamp, int pid, const std::string& place) {
  return stamp + " NVRM: Xid (PCI:0000:01:00): 13, pid=" + std::to_string(pid) +
         ", name=kovra-gpu, Graphics SM Warp Exception on " + place + ": Out Of Range Address";
}

TEST(CoreMapBuild, FaultLineIsTheFirstPlacedLineOfTheWorker) {
  const std::vector<std::string> lines = {
      "100.000001 usb 1-1: new device",
      xid("100.000002", 999, "(GPC 4, TPC 0, SM 0)"),  // another process's fault
      "100.000003 NVRM: Xid (PCI:0000:01:00): 13, pid=321, name=kovra-gpu, Graphics Exception: ESR 0x504648=0x1",
      xid("100.000004", 321, "(GPC 2, TPC 1, SM 1)"),
      xid("100.000005", 321, "(GPC 7, TPC 7, SM 1)"),
  };
  XidLine x;
  ASSERT_TRUE(fault_xid_line(lines, 321, 0, x));
  EXPECT_EQ(x.key, "GPC2/T1_3");
  EXPECT_EQ(x.xid, 13);
  EXPECT_EQ(x.msg.rfind("Xid (PCI:0000:01:00): 13, pid=321,", 0), 0u) << x.msg;
  EXPECT_FALSE(fault_xid_line(lines, 555, 0, x)) << "only other processes' faults";
  EXPECT_FALSE(fault_xid_line({}, 321, 0, x));

  // A driver that names no process: the placed line after the fault is taken.
  const std::string old_driver = "100.5 NVRM: Xid (PCI:0000:01:00): 31, Ch 00000010, intr 00000000. MMU Fault: "
                                 "ENGINE GRAPHICS GPC3 GPCCLIENT_T1_4 faulted @ 0x7f3a_5c000000.";
  ASSERT_TRUE(fault_xid_line({old_driver}, 321, 100.0, x));
  EXPECT_EQ(x.key, "GPC3/T1_4");
  // ... but not when it was stamped before this worker started: an earlier fault's line read late.
  EXPECT_FALSE(fault_xid_line({old_driver}, 321, 101.0, x));
}

TEST(CoreMapBuild, FileHoldsNewPlacesThenOldOnesNotReplaced) {
  const std::vector<MapEntry> found = {
      {0, "Xid (PCI:0000:01:00): 13, pid=1, name=kovra-gpu, Graphics SM Warp Exception on (GPC 0, TPC 0, SM 0): x",
       "GPC0/T1_0"},
      {1, "Xid (PCI:0000:01:00): 31, Ch 0, MMU Fault: ENGINE GRAPHICS GPC1 GPCCLIENT_T1_0 faulted @ 0x7f_0", "GPC1/T1_0"},
  };
  const std::string old_text =
      "# an older map\n"
      "0 Xid 13 on (GPC 5, TPC 0, SM 0)\n"  // SM 0 was found again: replaced
      "3 Xid 13 on (GPC 1, TPC 0, SM 0)\n"  // its place is SM 1's now: dropped
      "\n"
      "7 Xid 13 on (GPC 3, TPC 2, SM 1)\n"  // not found this time: kept
      "9 no place at all\n";
  const std::string text = smmap_file_text("core map of Test card (01:00.0)\n8 SMs", found, old_text);
  EXPECT_EQ(text,
            "# core map of Test card (01:00.0)\n"
            "# 8 SMs\n"
            "0 " + found[0].xid_text + "\n"
            "1 " + found[1].xid_text + "\n"
            "7 Xid 13 on (GPC 3, TPC 2, SM 1)\n");
  // Read back the way the tester and the agent read it.
  const SmMap map = parse_smmap(text);
  EXPECT_EQ(map, (SmMap{{"GPC0/T1_0", 0}, {"GPC1/T1_0", 1}, {"GPC3/T1_5", 7}}));
}

}  // namespace
