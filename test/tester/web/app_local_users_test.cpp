// kovra-gpu run as root and the users of its machine: everyone reads, only the allowed ones act.
#include <gtest/gtest.h>

#include <pwd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "common/request_marker.h"
#include "test/support/as_user.h"
#include "test/support/raw_http.h"
#include "tester/base/child.h"

namespace {

namespace fs = std::filesystem;

// Each test calls launch() itself, because the extra arguments differ and the environment has to
// be set before the program starts. The directory and the child process last for one test.
class AppLocalUsers : public testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "kovra_users_" + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir + "/home");
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("TMPDIR", (dir + "/home").c_str(), 1);
    port = free_port();
  }
  void TearDown() override {
    // Without this guard a test that failed before the start could pass 0 or -1 to kill(), which
    // signals a whole process group or nearly every process.
    if (app.pid > 0) {
      ::kill(static_cast<pid_t>(app.pid), SIGTERM);
      // The directory may be removed only once the program has ended, or it could still write
      // there.
      app.wait();
    }
    ::unsetenv("SUDO_UID");
    fs::remove_all(dir);
  }
  void launch(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--no-browser", "--port", std::to_string(port), "--data", dir + "/data"};
    args.insert(args.end(), more.begin(), more.end());
    std::string err;
    ASSERT_TRUE(app.start(KOVRA_GPU_EXE, args, err)) << err;
    std::string line, want = "Kovra GPU: http://localhost:" + std::to_string(port) + "/  (Ctrl+C to quit)";
    // Skips other output until the address line, for at most 600 reads; a negative result ends the
    // loop early and leaves the check below to fail.
    for (int i = 0; i < 600 && line != want; ++i)
      if (app.read_line(line, 100) < 0) break;
    ASSERT_EQ(line, want);
  }
  // The extra text holds whole header lines, each with its own line end, because the blank line
  // that ends the head follows directly. A POST announces an empty body.
  std::string request(const std::string& method, const std::string& target, bool marker = true,
                      const std::string& extra = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" +
           (marker ? std::string("X-Kovra-GPU: ") + kRequestMarker + "\r\n" : "") + extra +
           (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
  }

  std::string dir;
  int port = 0;
  Child app;
};

}  // namespace

TEST_F(AppLocalUsers, OnlyAllowedLocalUsersActOnARootTester) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs kovra-gpu as root and sends requests as other users: run it as "
                                "root (CI does)";
  TestUser member;
  ASSERT_TRUE(test_user("nobody", member));
  uint32_t stranger = uid_without_account();
  // The search starts above the stranger and skips ids that have an account, so the two ids
  // differ.
  uint32_t sudo_user = stranger + 1;
  while (::getpwuid(sudo_user)) ++sudo_user;
  ::setenv("SUDO_UID", std::to_string(sudo_user).c_str(), 1);
  launch({"--admin-group", member.group});

  // Every request here carries the marker, so the refusal comes from the sender's user id and not
  // from a missing header. The info request counts as an action because of refresh=1; without it
  // the same path is a read.
  for (const std::string& r : {request("POST", "/api/stop"), request("POST", "/api/start"),
                               request("POST", "/api/cores/reset"), request("POST", "/api/quit"),
                               request("GET", "/api/info?refresh=1")}) {
    std::string resp = raw_exchange_as(stranger, stranger, port, r);
    EXPECT_EQ(status_of(resp), 403) << r << resp;
    EXPECT_NE(body_of(resp).find("local user " + std::to_string(stranger) + " may not change anything"),
              std::string::npos)
        << resp;
    EXPECT_NE(body_of(resp).find("--admin-group"), std::string::npos) << resp;
  }
  // Reads stay open.
  EXPECT_EQ(status_of(raw_exchange_as(stranger, stranger, port, request("GET", "/api/state", false))), 200);
  EXPECT_EQ(status_of(raw_exchange_as(stranger, stranger, port, request("GET", "/api/info", false))), 200);

  struct Allowed {
    const char* who;
    uint32_t uid, gid;
  } allowed[] = {{"group member", member.uid, member.gid}, {"sudo user", sudo_user, sudo_user}, {"root", 0, 0}};
  for (const Allowed& a : allowed) {
    // No run is active, so a stop has nothing to end and can be repeated for each sender.
    std::string resp = raw_exchange_as(a.uid, a.gid, port, request("POST", "/api/stop"));
    EXPECT_EQ(status_of(resp), 200) << a.who << resp;
    EXPECT_EQ(body_of(resp), "{\"ok\":true}") << a.who;
  }
  // The tester is still there: the stranger's quit was refused.
  EXPECT_EQ(status_of(raw_exchange(port, request("GET", "/api/live", false))), 200);
}

// A scan needs the marker and must not be marked cross-site: each of the first three rows breaks
// at least one condition, and the last row shows that same-origin passes.
TEST_F(AppLocalUsers, DeviceScanIsGuardedLikeAPost) {
  launch({});
  struct Case {
    const char* what;
    bool marker;
    std::string extra;
    int status;
  } cases[] = {
      {"another site's page", false, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"no marker (an image tag elsewhere)", false, "", 403},
      {"cross-site even with the marker", true, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"the page itself", true, "Sec-Fetch-Site: same-origin\r\n", 200},
  };
  for (const Case& c : cases) {
    std::string resp = raw_exchange(port, request("GET", "/api/info?refresh=1", c.marker, c.extra));
    EXPECT_EQ(status_of(resp), c.status) << c.what << resp;
  }
  // A plain read needs nothing.
  EXPECT_EQ(status_of(raw_exchange(port, request("GET", "/api/info", false, "Sec-Fetch-Site: cross-site\r\n"))), 200);
}
