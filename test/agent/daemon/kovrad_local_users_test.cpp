// A root kovrad and the users of its machine: everyone reads, only the allowed ones change.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "common/text.h"
#include "kovrad_process.h"
#include "test/support/as_user.h"
#include "test/support/local_server.h"
#include "test/support/temp_dir.h"

namespace {

std::string post_request(int port, const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Kovra: 1\r\n\r\n";
}

// With the header a changing GET needs, so that only the user decides.
std::string get_request(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Kovra: 1\r\n\r\n";
}

// Requests the peer received that start with `line` (the agent also polls it on its own).
size_t received(LocalServer& peer, const std::string& line) {
  size_t n = 0;
  for (const std::string& r : peer.requests()) n += r.rfind(line, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace

TEST(KovradLocalUsers, OnlyAllowedLocalUsersChangeARootAgent) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs kovrad as root and sends requests as other users: run it as root "
                                "(CI does)";
  TestUser member;
  ASSERT_TRUE(test_user("nobody", member));
  uint32_t stranger = uid_without_account();
  uint32_t sudo_user = stranger + 1;
  while (::getpwuid(sudo_user)) ++sudo_user;
  LocalServer peer([](const std::string&) { return LocalServer::reply(200, "{\"ok\":true}", "application/json"); });
  TempDir home;
  int port = free_port();
  make_dirs(home.path + "/.config/kovra");
  write_file_atomic(home.path + "/.config/kovra/kovra.conf",
                    "port = " + std::to_string(port) + "\nadmin_group = " + member.group + "\npeer = p | " + peer.base() +
                        "\n");
  Kovrad k(home.path, {}, "/usr/bin:/bin", {"SUDO_UID=" + std::to_string(sudo_user)});
  ASSERT_TRUE(k.wait_stderr("kovrad: listening on")) << k.stderr_text();
  std::string limits = home.path + "/.local/state/kovra/limits.conf";

  // Changes from a user who is neither root, nor the sudo user, nor in the group.
  struct Refused {
    std::string request;
  } refused[] = {
      {post_request(port, "/api/limits?pause_gpu_temp=85")},
      {post_request(port, "/api/alerts/ack")},
      {post_request(port, "/api/gputest/start?preset=rapid")},
      {get_request(port, "/api/gputest/info?start=1")},
      {post_request(port, "/peer/1/api/limits?pause_gpu_temp=80")},
      {get_request(port, "/peer/1/api/gputest/info?a=2&start=1")},
  };
  for (const Refused& r : refused) {
    std::string resp = raw_exchange_as(stranger, stranger, port, r.request);
    EXPECT_EQ(status_of(resp), 403) << r.request << resp;
    EXPECT_NE(body_of(resp).find("local user " + std::to_string(stranger) + " may not change anything"),
              std::string::npos)
        << resp;
    EXPECT_NE(body_of(resp).find("group '" + member.group + "'"), std::string::npos) << resp;
  }
  std::string text;
  EXPECT_FALSE(read_file(limits, text)) << text;
  EXPECT_EQ(received(peer, "POST /api/limits"), 0u) << "a refused change was relayed";
  EXPECT_EQ(received(peer, "GET /api/gputest/info"), 0u) << "a refused change was relayed";

  // Reads stay open to the same user, relayed ones too.
  EXPECT_EQ(status_of(raw_exchange_as(stranger, stranger, port, get_request(port, "/api/alerts"))), 200);
  EXPECT_EQ(status_of(raw_exchange_as(stranger, stranger, port, get_request(port, "/peer/1/api/history"))), 200);
  EXPECT_EQ(received(peer, "GET /api/history"), 1u);

  // The group member, the sudo user and root itself get through.
  struct Allowed {
    const char* who;
    uint32_t uid, gid;
    int temp;
  } allowed[] = {{"group member", member.uid, member.gid, 84},
                 {"sudo user", sudo_user, sudo_user, 83},
                 {"root", 0, 0, 82}};
  for (const Allowed& a : allowed) {
    std::string resp = raw_exchange_as(a.uid, a.gid, port, post_request(port, "/api/limits?pause_gpu_temp=" +
                                                                                  std::to_string(a.temp)));
    EXPECT_EQ(status_of(resp), 200) << a.who << resp;
    ASSERT_TRUE(read_file(limits, text)) << a.who;
    EXPECT_NE(text.find("pause_gpu_temp = " + std::to_string(a.temp)), std::string::npos) << a.who << text;
  }
  std::string resp = raw_exchange_as(member.uid, member.gid, port, post_request(port, "/peer/1/api/alerts/ack"));
  EXPECT_EQ(status_of(resp), 200) << resp;
  EXPECT_EQ(received(peer, "POST /api/alerts/ack"), 1u);
}
