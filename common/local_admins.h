// Which local users may change anything through a program's loopback API: reading stays open to
// every user of the machine, but taking a processor offline or starting a test as root must not.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LocalAdmins {
  uint32_t own_uid = 0;      // the server's effective uid: always allowed
  bool as_root = false;      // the following apply only to a server running as root
  int64_t sudo_uid = -1;     // SUDO_UID of the one who started it through sudo, -1 when none
  std::string group;         // the configured group's name, empty when none
  bool group_known = false;  // the group exists
  uint32_t gid = 0;
  std::string program;       // "kovrad" or "kovra-gpu", for the refusal text
  std::string group_hint;    // where the group is configured, for the refusal text
};

// The rule of this process: its effective uid, SUDO_UID when it runs as root, and `group`
// (may be empty). `warning` is set when the group is named but unknown, or is named while
// the process does not run as root (then it does not widen anything).
LocalAdmins local_admins(const std::string& group, const std::string& program, const std::string& group_hint,
                         const char* sudo_uid_env, std::string& warning);

// The rule itself. Root is always allowed: it already governs every process on the machine.
bool local_user_allowed(const LocalAdmins& rule, uint32_t uid);
// True when `uid`'s user (by the password and group databases) belongs to group `gid`.
bool user_in_group(uint32_t uid, uint32_t gid);

// The 403 text for a local user the rule refuses, telling how to be allowed.
std::string local_user_refusal(const LocalAdmins& rule, uint32_t uid);
// The 403 text when the owner of a loopback connection cannot be found.
std::string unknown_local_user_refusal();

// The check a server makes for a state change arriving on `fd`: empty when it may go on (an
// allowed local user, or a client on another machine, left to the network rules), else the
// refusal text. The connection's owner is looked up under `proc_root`.
std::string local_change_refusal(int fd, const LocalAdmins& rule, const std::string& proc_root = "/proc");
struct TcpEnds;
// The same for a connection whose ends were taken earlier; null `ends`: they could not be had.
std::string local_change_refusal(const TcpEnds* ends, const LocalAdmins& rule, const std::string& proc_root = "/proc");
