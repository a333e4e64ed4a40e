/*
 * Decides whether a local user may change state through the server. local_admins() gathers the
 * process's uid, sudo and group facts into a rule; each change request then has its connection
 * traced to a uid, which is tested against that rule. An empty string means go ahead, any other
 * text is the refusal to send. The group's id is fixed when the rule is built, while a user's
 * membership is looked up again at each check that gets that far.
 */
#include "common/local_admins.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/socket_owner.h"

namespace {

// getpwuid_r / getgrnam_r need buffers whose size the system suggests; a group with many
// members needs more, so grow on ERANGE.
template <typename Fn>
bool with_buffer(Fn fn) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 16384;
  // Eight tries, each four times larger: from 16384 bytes the last one is 256 MiB.
  for (int i = 0; i < 8; ++i, size *= 4) {
    std::vector<char> buf(size);
    int rc = fn(buf);
    // Only ERANGE is worth another round; any other result is final.
    if (rc != ERANGE) return rc == 0;
  }
  return false;
}

}  // namespace

LocalAdmins local_admins(const std::string& group, const std::string& program, const std::string& group_hint,
                         const char* sudo_uid_env, std::string& warning) {
  LocalAdmins r;
  r.own_uid = ::geteuid();
  r.as_root = r.own_uid == 0;
  r.program = program;
  r.group_hint = group_hint;
  r.group = group;
  warning.clear();
  // A process that is not root ignores the variable, so sudo_uid stays -1.
  if (r.as_root && sudo_uid_env && *sudo_uid_env) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(sudo_uid_env, &end, 10);
    // Text after the digits ("1000x") or a value beyond 32 bits leaves sudo_uid at -1. "-1" wraps
    // to a huge number and fails the range test.
    if (*end == 0 && v <= 0xffffffffULL) r.sudo_uid = static_cast<int64_t>(v);
  }
  if (group.empty()) return r;
  with_buffer([&](std::vector<char>& buf) {
    // The parameter `group` hides the type of the same name, hence the `struct` keyword.
    struct group g {};
    struct group* found = nullptr;
    int rc = ::getgrnam_r(group.c_str(), &g, buf.data(), buf.size(), &found);
    // An unknown group is reported as success with a null result, so both must be tested.
    if (rc == 0 && found) {
      r.group_known = true;
      r.gid = found->gr_gid;
    }
    return rc;
  });
  if (!r.group_known) warning = "group '" + group + "' does not exist; its members are not allowed";
  else if (!r.as_root) warning = "group '" + group + "' only applies when running as root";
  return r;
}

bool user_in_group(uint32_t uid, uint32_t gid) {
  std::string name;
  gid_t primary = 0;
  bool have = with_buffer([&](std::vector<char>& buf) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == 0 && found) {
      // The record's strings live in `buf`, which is gone once with_buffer returns, so the name is
      // copied out.
      name = found->pw_name;
      primary = found->pw_gid;
    }
    // An unknown uid also comes back as 0 with a null result; turning it into ENOENT makes
    // with_buffer return false.
    return rc == 0 && !found ? ENOENT : rc;
  });
  if (!have) return false;
  // The primary group comes from the password record, so a match here saves the longer look-up.
  if (primary == gid) return true;
  std::vector<gid_t> groups(64);
  for (int i = 0; i < 6; ++i) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), primary, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      for (gid_t g : groups)
        if (g == gid) return true;
      return false;
    }
    // On a short buffer getgrouplist normally stores the count it needs: 100 groups against 64
    // slots gives 100. If the count did not grow, doubling still makes progress.
    groups.resize(static_cast<size_t>(n) > groups.size() ? static_cast<size_t>(n) : groups.size() * 2);
  }
  return false;
}

bool local_user_allowed(const LocalAdmins& rule, uint32_t uid) {
  if (uid == rule.own_uid || uid == 0) return true;
  // Everything below widens access only for a server running as root; otherwise the server's own
  // user and root are the whole list.
  if (!rule.as_root) return false;
  if (rule.sudo_uid >= 0 && uid == static_cast<uint64_t>(rule.sudo_uid)) return true;
  return rule.group_known && user_in_group(uid, rule.gid);
}

std::string local_user_refusal(const LocalAdmins& rule, uint32_t uid) {
  std::string who = "local user " + std::to_string(uid);
  if (!rule.as_root)
    return who + " may not change anything here: " + rule.program + " runs as user " + std::to_string(rule.own_uid) +
           " and takes changes only from that user (or root)";
  std::string how = rule.group.empty() ? "name a group with " + rule.group_hint + " and add the user to it"
                                       : "add the user to group '" + rule.group + "' (" + rule.group_hint + ")";
  return who + " may not change anything here: " + rule.program + " runs as root and takes changes only from root, " +
         "the user who started it with sudo and members of its admin group; to allow this user, " + how;
}

std::string unknown_local_user_refusal() {
  return "could not tell which local user sent this request, so it may not change anything";
}

std::string local_change_refusal(int fd, const LocalAdmins& rule, const std::string& proc_root) {
  TcpEnds ends;
  // Ends that cannot be read become a null pointer, which the overload below refuses.
  return local_change_refusal(socket_ends(fd, ends) ? &ends : nullptr, rule, proc_root);
}

std::string local_change_refusal(const TcpEnds* e, const LocalAdmins& rule, const std::string& proc_root) {
  if (!e) return unknown_local_user_refusal();
  const TcpEnds& ends = *e;
  uint32_t uid = 0;
  if (!client_uid(ends, proc_root, uid)) {
    // Not a socket of this machine: the network rules decide. A loopback client is always one
    // of ours, so not finding it means we cannot tell who it is.
    return is_loopback(ends.peer_addr) ? unknown_local_user_refusal() : "";
  }
  return local_user_allowed(rule, uid) ? "" : local_user_refusal(rule, uid);
}
