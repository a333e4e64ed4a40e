// Reading new kernel log lines, each handed on as "<unix seconds> <text>".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the kernel log comes from; tests point these at fixtures.
struct KernelLogSource {
  std::string journalctl = "journalctl";  // run as: journalctl -k -q --no-pager -o short-unix --since @T
  std::string root = "/";                  // /dev/kmsg and /proc/stat are read under this directory
  std::string kmsg;                        // records in /dev/kmsg's form; empty: <root>/dev/kmsg
};

// The system's log (journal, then /dev/kmsg); with KOVRA_KMSG set, only the file it names, which
// the simulated driver writes in /dev/kmsg's form.
KernelLogSource kernel_log_source_from_env();

// Empty when the kernel log can be read; else why not, naming the permission that is missing.
std::string kernel_log_access(const KernelLogSource& src);

// What one importer has already seen; one per importer, used from one thread at a time.
struct KernelLogCursor {
  double since = 0;       // Unix seconds of the newest line already returned (journal)
  uint64_t next_seq = 0;  // first /dev/kmsg sequence number not yet returned
};

// New lines since the cursor: the systemd journal's kernel messages when journalctl answers,
// else /dev/kmsg. Empty when neither can be read.
std::vector<std::string> read_kernel_log(KernelLogCursor& cur, const KernelLogSource& src);

// Lines of `journalctl -o short-unix` output newer than `after` (lines not starting with a time stamp dropped).
std::vector<std::string> journal_lines(std::string_view output, double after);
// /dev/kmsg records ("prio,seq,usec,flags;text") from `next_seq` on, stamped boot_time + usec as "%.6f".
std::vector<std::string> kmsg_lines(std::string_view raw, double boot_time, uint64_t& next_seq);
// The "btime" of <root>/proc/stat; 0 when unreadable.
double boot_time(const std::string& root);
