// Building the core map from provoked faults: which kernel log line a fault caused, and the
// smmap.txt that the found places make.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tester/coremap/xid.h"

// The process a driver line names after "pid="; -1 when it names none.
int64_t xid_pid(std::string_view text);

// The first Xid line among `lines` that names a place and may be the fault of process `pid`:
// a line naming another process by "pid=" is not, nor a line naming no pid that was stamped
// before `not_before` (an earlier fault's line read late). False when there is none.
bool fault_xid_line(const std::vector<std::string>& lines, int64_t pid, double not_before, XidLine& out);

// The SM numbers of a "sms" worker line ({"ev":"sms","ids":[...]}), in their order.
std::vector<int> sm_ids_of(std::string_view sms_line);

// One SM placed by its fault: the driver's Xid text (from "Xid") and the location key it gives.
struct MapEntry {
  int32_t sm = -1;
  std::string xid_text;
  std::string key;
};

// smmap.txt after a mapping: "#" header lines, one "<sm> <xid text>" line per SM found now, then
// the old file's lines for SMs not found now whose place no new line took (a map run cut short
// keeps what an earlier run knew). Every line ends with a line feed.
std::string smmap_file_text(const std::string& header, const std::vector<MapEntry>& found, std::string_view old_text);
