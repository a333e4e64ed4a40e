// Parameter lists of the kernel entries in a PTX text: what a launch must pack, in bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PtxEntry {
  std::string name;
  std::vector<uint32_t> param_sizes;
};

// Every ".entry" of the text in order; a parameter the parser cannot size counts as 0 bytes.
std::vector<PtxEntry> ptx_entries(std::string_view ptx);
