// Which local user owns the other end of a TCP connection. A request that comes from this machine
// carries no proof of who sent it; the kernel knows, since it keeps the owner of every socket.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Both ends of a connected IPv4 TCP socket, addresses and ports in host byte order.
struct TcpEnds {
  uint32_t local_addr = 0;
  uint16_t local_port = 0;
  uint32_t peer_addr = 0;
  uint16_t peer_port = 0;
};

// The ends of an accepted socket; false when it is not an IPv4 TCP connection.
bool socket_ends(int fd, TcpEnds& out);

bool is_loopback(uint32_t addr);

// The uid owning the socket on this machine whose own end is the peer end of `server_side` and
// whose other end is its local end: the client of a connection this process accepted. Asks the
// kernel through NETLINK_SOCK_DIAG for exactly that connection; when that is not to be had,
// searches `proc_root` + "/net/tcp" and "/net/tcp6". False when no such socket exists here
// (the client is on another machine, or the connection is gone).
bool client_uid(const TcpEnds& server_side, const std::string& proc_root, uint32_t& uid);

// The search in the text of /proc/net/tcp (or tcp6, whose IPv4 clients show as mapped
// addresses): the uid of the connected socket whose local end is `client`'s peer end and whose
// remote end is its local end.
bool uid_in_proc_net_tcp(std::string_view text, const TcpEnds& server_side, uint32_t& uid);
