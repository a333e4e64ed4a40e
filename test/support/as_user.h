// Requests sent by another local user: a child process gives up root for `uid` before it opens
// its socket, so the kernel records that user as the connection's owner. Needs root.
#pragma once
#include <cstdint>
#include <string>

// Sends `request` to 127.0.0.1:port from a child running as uid/gid (no supplementary groups)
// and returns everything the server sent until it closed; "" when the child could not switch
// or connect.
std::string raw_exchange_as(uint32_t uid, uint32_t gid, int port, const std::string& request);

// A user and its primary group from the password database ("nobody" is on every system).
struct TestUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string group;  // name of the primary group
};
bool test_user(const std::string& name, TestUser& out);
// A uid no account has (so it belongs to no group).
uint32_t uid_without_account();
