// The words a run is told in: step and run statuses, verdicts and their reasons (the step groups
// are with the plans).
// Code compares these names; the text goes out unchanged in the journal and the API documents.
#pragma once

// How a step ended ("status" of its step_end line).
namespace step_status {
inline constexpr char kOk[] = "ok";
inline constexpr char kSkipped[] = "skipped";
inline constexpr char kStopped[] = "stopped";
inline constexpr char kError[] = "error";  // set-up failed: nothing was tested
inline constexpr char kCrash[] = "crash";
}  // namespace step_status

// Where the Runner is ("status" of the state document).
namespace run_status {
inline constexpr char kIdle[] = "idle";
inline constexpr char kRunning[] = "running";
inline constexpr char kDone[] = "done";
}  // namespace run_status

// A finished run's verdict and the reason beside it.
namespace verdicts {
inline constexpr char kPass[] = "pass";
inline constexpr char kFail[] = "fail";
inline constexpr char kStopped[] = "stopped";
inline constexpr char kIncomplete[] = "incomplete";  // also a journal without a summary
}  // namespace verdicts
namespace reasons {
inline constexpr char kTemperature[] = "temperature";
inline constexpr char kUser[] = "user";
inline constexpr char kError[] = "error";
}  // namespace reasons
