// Waiting on sockets with a time-out and a stop descriptor, shared by the client and the server.
#pragma once
#include <cstddef>
#include <string_view>

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT). 1: ready, 0: time-out,
// -1: error or `cancel_fd` (when not -1) became readable.
int wait_fd(int fd, short events, int timeout_ms, int cancel_fd);

// Sends everything without raising SIGPIPE, waiting at most `timeout_ms` for each piece.
// Stops at the first error, time-out or cancel. True when all bytes went out.
bool send_all(int fd, std::string_view data, int timeout_ms, int cancel_fd);
