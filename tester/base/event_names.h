// Names of the worker events ("ev" of every line a test step writes), shared by the tests that
// write them and the runner that reads them.
#pragma once

namespace ev {

inline constexpr char kInfo[] = "info";
inline constexpr char kStart[] = "start";
inline constexpr char kEnd[] = "end";
inline constexpr char kError[] = "error";
inline constexpr char kCrash[] = "crash";
inline constexpr char kTick[] = "tick";
inline constexpr char kResult[] = "result";
inline constexpr char kSms[] = "sms";
inline constexpr char kIsoStart[] = "iso_start";
inline constexpr char kIso[] = "iso";
inline constexpr char kGemmInfo[] = "gemm_info";
inline constexpr char kVramInfo[] = "vram_info";
inline constexpr char kMemErr[] = "memerr";
inline constexpr char kPerf[] = "perf";
inline constexpr char kCpuInfo[] = "cpu_info";
inline constexpr char kCpuTick[] = "cpu_tick";
inline constexpr char kCpuIsoStart[] = "cpu_iso_start";
inline constexpr char kCpuIso[] = "cpu_iso";
inline constexpr char kRamInfo[] = "ram_info";
inline constexpr char kRamTick[] = "ram_tick";
inline constexpr char kDiskTick[] = "disk_tick";

// Records the tester itself writes into a run's journal around the workers' lines.
inline constexpr char kRun[] = "run";
inline constexpr char kStep[] = "step";
inline constexpr char kStepEnd[] = "step_end";
inline constexpr char kSkip[] = "skip";
inline constexpr char kClock[] = "clock";
inline constexpr char kResume[] = "resume";
inline constexpr char kLog[] = "log";
inline constexpr char kSummary[] = "summary";
inline constexpr char kMap[] = "map";            // the core-map step placed (or could not place) one SM
inline constexpr char kMapSaved[] = "map_saved";  // the core-map step wrote smmap.txt

}  // namespace ev
