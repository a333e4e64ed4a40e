/*
 * Starts a program through posix_spawn with its standard streams, signal state and session set up
 * before it runs. spawn_detached() is spawn_process() with the process id thrown away. Neither
 * waits for the child, and true means only that it started, not that it succeeded.
 */
#include "common/spawn.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

bool spawn_detached(const std::vector<std::string>& argv, bool search_path, bool new_session) {
  pid_t pid = 0;
  return spawn_process(argv, search_path, new_session, pid);
}

bool spawn_process(const std::vector<std::string>& argv, bool search_path, bool new_session, pid_t& pid) {
  pid = 0;
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call; the null entry added below
  // ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return false;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in order, so descriptor 1 is already /dev/null here. Without a new session,
  // standard error stays the caller's.
  if (new_session) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The agent ignores SIGPIPE and SIGCHLD; the helper gets the usual defaults back.
  sigset_t def, mask;
  // Ignored signals and the blocked mask would both survive exec; the two sets take effect only
  // through the flags below.
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  int rc = search_path ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ)
                       : posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}
