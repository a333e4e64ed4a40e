// Who owns the other end of a loopback connection, and which local users may change things.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/local_admins.h"
#include "common/socket_owner.h"
#include "test/support/as_user.h"
#include "test/support/raw_http.h"

namespace {

// The server's end of one connection from 127.0.0.1:51000 to 127.0.0.1:7878.
TcpEnds agent_side() { return TcpEnds{0x7f000001, 7878, 0x7f000001, 51000}; }

// Lines as the kernel prints them (little-endian words): the listener, the client socket owned
// by uid 1000, the agent's own accepted socket (uid 0), and one in another state.
const char* const kProcNetTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1EC6 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0000\n"
    "   1: 0100007F:C738 0100007F:1EC6 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0000\n"
    "   2: 0100007F:1EC6 0100007F:C738 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0000\n"
    "   3: 0100007F:C739 0100007F:1EC6 06 00000000:00000000 00:00000000 00000000  2000        0 4 1 0000\n";

const char* const kProcNetTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C738 0000000000000000FFFF00000100007F:1EC6 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 2 1 0000\n";

}  // namespace

TEST(SocketOwner, ProcTablesGiveTheClientEndsOwner) {
  uint32_t uid = 7;
  ASSERT_TRUE(uid_in_proc_net_tcp(kProcNetTcp, agent_side(), uid));
  EXPECT_EQ(uid, 1000u);  // not the listener's or the agent's own socket
  ASSERT_TRUE(uid_in_proc_net_tcp(kProcNetTcp6, agent_side(), uid));
  EXPECT_EQ(uid, 1001u);

  struct Miss {
    const char* what;
    TcpEnds ends;
  } misses[] = {
      {"other client port", {0x7f000001, 7878, 0x7f000001, 51002}},
      {"other server port", {0x7f000001, 7880, 0x7f000001, 51000}},
      {"other address", {0x7f000001, 7878, 0x7f000002, 51000}},
      {"a socket in TIME_WAIT does not count", {0x7f000001, 7878, 0x7f000001, 51001}},
  };
  for (const Miss& m : misses) EXPECT_FALSE(uid_in_proc_net_tcp(kProcNetTcp, m.ends, uid)) << m.what;
  EXPECT_FALSE(uid_in_proc_net_tcp("", agent_side(), uid));
  EXPECT_FALSE(uid_in_proc_net_tcp("title\n 0: zz:1 yy:2 01 0 0 0 notanumber\n", agent_side(), uid));
}

TEST(SocketOwner, KernelNamesTheUserThatOpenedTheClientSocket) {
  ASSERT_EQ(::geteuid(), 0u) << "this test switches to another user to open a connection: run it as root (CI does)";
  int port = 0;
  int lfd = open_test_listener(0x7f000001, 4, port);
  uint32_t stranger = uid_without_account();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Connects as the stranger and waits for the parent to close the connection.
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) ::_exit(3);
    int fd = connect_loopback(port, 10);
    char c;
    if (fd >= 0) (void)!::recv(fd, &c, 1, 0);
    ::_exit(0);
  }
  int c = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(c, 0);
  TcpEnds ends;
  ASSERT_TRUE(socket_ends(c, ends));
  EXPECT_TRUE(is_loopback(ends.peer_addr));
  uint32_t uid = 0;
  EXPECT_TRUE(client_uid(ends, "/proc", uid));
  EXPECT_EQ(uid, stranger);
  // The same answer from the proc tables alone.
  std::string tcp;
  uint32_t from_proc = 0;
  int tries = 0;
  for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(name, "r");
    if (!f) continue;
    char buf[65536];
    size_t n;
    tcp.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) tcp.append(buf, n);
    std::fclose(f);
    tries += uid_in_proc_net_tcp(tcp, ends, from_proc) ? 1 : 0;
  }
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(from_proc, stranger);
  // A client "from" the listener's port to a port nobody uses: the kernel offers the listener,
  // which must not answer for a connection that does not exist.
  TcpEnds made_up = ends;
  made_up.peer_port = static_cast<uint16_t>(port);
  made_up.local_port = static_cast<uint16_t>(free_port());
  EXPECT_FALSE(client_uid(made_up, "/nonexistent", uid));
  ::close(c);
  ::close(lfd);
  ::waitpid(pid, nullptr, 0);
}

TEST(LocalAdmins, WhoMayChangeThings) {
  TestUser nobody;
  ASSERT_TRUE(test_user("nobody", nobody));
  uint32_t stranger = uid_without_account();
  LocalAdmins user;  // an agent run by uid 1000
  user.own_uid = 1000;
  user.program = "kovrad";
  user.group_hint = "admin_group in kovra.conf";
  LocalAdmins root = user;  // an agent run as root through sudo by `stranger`, with nobody's group
  root.own_uid = 0;
  root.as_root = true;
  root.sudo_uid = stranger;
  root.group = nobody.group;
  root.group_known = true;
  root.gid = nobody.gid;
  LocalAdmins root_plain = root;  // as root, no sudo, no group
  root_plain.sudo_uid = -1;
  root_plain.group.clear();
  root_plain.group_known = false;
  struct Case {
    const char* what;
    const LocalAdmins* rule;
    uint32_t uid;
    bool allowed;
  } cases[] = {
      {"own user", &user, 1000, true},
      {"root, always", &user, 0, true},
      {"another user of a user's agent", &user, 1001, false},
      {"a group member of a user's agent (the group is for root agents)", &user, nobody.uid, false},
      {"root agent: root", &root, 0, true},
      {"root agent: the sudo user", &root, stranger, true},
      {"root agent: a member of the group", &root, nobody.uid, true},
      {"root agent: anyone else", &root, stranger + 1, false},
      {"root agent without sudo or group: a user", &root_plain, nobody.uid, false},
  };
  for (const Case& c : cases) EXPECT_EQ(local_user_allowed(*c.rule, c.uid), c.allowed) << c.what;

  std::string text = local_user_refusal(root_plain, nobody.uid);
  EXPECT_NE(text.find("local user " + std::to_string(nobody.uid)), std::string::npos) << text;
  EXPECT_NE(text.find("admin_group in kovra.conf"), std::string::npos) << text;
  text = local_user_refusal(root, stranger + 1);
  EXPECT_NE(text.find("group '" + nobody.group + "'"), std::string::npos) << text;
  text = local_user_refusal(user, 1001);
  EXPECT_NE(text.find("runs as user 1000"), std::string::npos) << text;
}

TEST(LocalAdmins, RuleOfThisProcess) {
  std::string warning;
  LocalAdmins r = local_admins("", "kovrad", "h", "1234", warning);
  EXPECT_EQ(r.own_uid, ::geteuid());
  EXPECT_TRUE(warning.empty());
  if (r.as_root) {
    EXPECT_EQ(r.sudo_uid, 1234);
  } else {
    EXPECT_EQ(r.sudo_uid, -1);  // a user's own environment proves nothing
  }
  EXPECT_EQ(local_admins("", "kovrad", "h", "12x", warning).sudo_uid, -1);
  LocalAdmins none = local_admins("no-such-group-kovra", "kovrad", "h", nullptr, warning);
  EXPECT_FALSE(none.group_known);
  EXPECT_NE(warning.find("does not exist"), std::string::npos);
}
