// What kind of work a step is (Step::group). Code compares these names; the text goes out
// unchanged in the plan documents.
#pragma once

namespace step_group {
inline constexpr char kPerf[] = "perf";
inline constexpr char kCores[] = "cores";
inline constexpr char kVram[] = "vram";
inline constexpr char kPcie[] = "pcie";
inline constexpr char kClock[] = "clock";
inline constexpr char kIsolate[] = "isolate";  // one SM at a time; a crash names the SM under test
inline constexpr char kHunt[] = "hunt";        // passed over once an SM error is already known
inline constexpr char kMap[] = "map";          // the core map, run by the Runner itself
inline constexpr char kCpu[] = "cpu";
inline constexpr char kCpuIso[] = "cpu_iso";  // one logical processor at a time
inline constexpr char kRam[] = "ram";
inline constexpr char kDisk[] = "disk";
}  // namespace step_group
