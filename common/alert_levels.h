// How serious an alert or insight is: the names the alert store keeps, the alert feed carries to
// peers and every document shows. Code compares these names, never the bare text.
#pragma once

namespace alert_level {
inline constexpr char kInfo[] = "info";
inline constexpr char kWarn[] = "warn";
inline constexpr char kCrit[] = "crit";
// Insights only: nothing worth a warning.
inline constexpr char kOk[] = "ok";
}  // namespace alert_level
