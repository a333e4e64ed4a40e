#include "agent/notify.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <vector>

extern char** environ;

void notify_desktop(const std::string& title, const std::string& text, bool critical) {
  std::string urgency = critical ? "critical" : "normal";
  // "--" ends the options, so a title that starts with "-" is still shown as a title.
  std::vector<const char*> argv = {"notify-send", "-u", urgency.c_str(), "-a", "Kovra Monitor",
                                   "--", title.c_str(), text.c_str(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The agent ignores SIGPIPE and SIGCHLD; the helper gets the usual defaults back.
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  posix_spawnp(&pid, "notify-send", &fa, &attr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}
