// Starting helper programs that the agent never waits for (SIGCHLD is ignored).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argv` (program first) with standard input and output on /dev/null and the default
// signal dispositions. `search_path`: look the program up in PATH. `new_session`: detach it
// from our session and also send its standard error to /dev/null. False when it cannot start.
bool spawn_detached(const std::vector<std::string>& argv, bool search_path, bool new_session);
// The same, giving the started process's id to a caller that watches it.
bool spawn_process(const std::vector<std::string>& argv, bool search_path, bool new_session, pid_t& pid);
