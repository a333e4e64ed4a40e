// Host names to IPv4 addresses with a deadline. getaddrinfo has no time-out of its own and a
// slow or silent DNS server holds it for many seconds, longer than any caller's time-out: the
// look-up runs on a helper thread and the caller stops waiting at its deadline.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The IPv4 addresses (host byte order) of `host`: at once for a dotted address, else by the
// system resolver within `timeout_ms`. Empty when it does not resolve in time, when `cancel_fd`
// (when not -1) becomes readable first, or when too many look-ups are already waiting on a
// stuck resolver.
std::vector<uint32_t> lookup_ipv4(const std::string& host, int timeout_ms, int cancel_fd = -1);

// Look-ups that outlived their caller and still run (they end when the resolver answers).
int lookups_in_flight();
