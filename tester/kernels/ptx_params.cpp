/*
 * Scans PTX text by plain substring search, without a real parser, and sizes the parameters of
 * each kernel entry. ptx_entries() cuts out the parenthesised list after each entry name, splits
 * it at commas and hands the pieces to param_size(). Sizes keep the order of declaration.
 */
#include "tester/kernels/ptx_params.h"

#include <cstdlib>

namespace {

// ".param .u64 name", ".param .f32 name" or ".param .align 8 .b8 name[24]".
uint32_t param_size(std::string_view p) {
  // Arrays are tested before types, or ".b8 name[24]" would count as 1 byte. The bracketed number
  // is taken as bytes, and strtoul stops at the `]`.
  const size_t open = p.find('[');
  if (open != std::string_view::npos) return static_cast<uint32_t>(std::strtoul(std::string(p.substr(open + 1)).c_str(), nullptr, 10));
  for (std::string_view type : {".u64", ".s64", ".b64", ".f64"})
    if (p.find(type) != std::string_view::npos) return 8;
  for (std::string_view type : {".u32", ".s32", ".b32", ".f32"})
    if (p.find(type) != std::string_view::npos) return 4;
  for (std::string_view type : {".u16", ".s16", ".b16", ".f16"})
    if (p.find(type) != std::string_view::npos) return 2;
  for (std::string_view type : {".u8", ".s8", ".b8"})
    if (p.find(type) != std::string_view::npos) return 1;
  return 0;
}

}  // namespace

std::vector<PtxEntry> ptx_entries(std::string_view ptx) {
  std::vector<PtxEntry> out;
  for (size_t at = ptx.find(".entry "); at != std::string_view::npos; at = ptx.find(".entry ", at + 1)) {
    const size_t begin = at + 7;
    const size_t open = ptx.find('(', begin);
    const size_t close = open == std::string_view::npos ? open : ptx.find(')', open);
    // Without a complete parameter list the scan ends, keeping the entries already found.
    if (close == std::string_view::npos) break;
    PtxEntry e;
    size_t name_end = ptx.find_first_of(" \t\n(", begin);
    e.name = std::string(ptx.substr(begin, name_end - begin));
    std::string_view list = ptx.substr(open + 1, close - open - 1);
    for (size_t p = list.find(".param"); p != std::string_view::npos; p = list.find(".param", p + 1)) {
      const size_t end = list.find(',', p);
      // "(.param .u64 a, .param .f32 b)" gives {8, 4}; an empty list gives no sizes.
      e.param_sizes.push_back(param_size(list.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p)));
    }
    out.push_back(std::move(e));
  }
  return out;
}
