// The text every POST from our own pages and from the agent's relay carries
// ("X-Kovra-GPU" for the tester, "X-Kovra" for the agent).
#pragma once

inline constexpr const char* kRequestMarker = "kovra-local-1";
