// Opening the listening socket of a server.
#pragma once
#include <cstdint>
#include <string>

// Dotted IPv4 text to an address in host byte order; false when `text` is not one.
bool parse_ipv4(const std::string& text, uint32_t& addr);

// A listening TCP socket on `addr` (host byte order) and `port` (0 picks a free one), close-on-exec,
// address reuse on, non-blocking when asked. -1 on failure, with errno telling why and
// `socket_failed` (when given) telling whether no socket could be made at all.
int listen_tcp4(uint32_t addr, int port, int backlog, bool nonblocking, bool* socket_failed = nullptr);
