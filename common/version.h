#pragma once

inline constexpr const char* kVersion = "1.2.1-beta";
