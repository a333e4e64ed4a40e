// The command channel: the alert reaches the program as arguments and environment only, a
// program that hangs is killed with everything it started, one that fails is reported, and its
// output lands in the log cleaned of control bytes. SIGCHLD is ignored as in the agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent/alerts/channels.h"
#include "agent/alerts/run_command.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

// While SIGCHLD is ignored, the kernel reaps children by itself and waitpid ends with ECHILD
// instead of a status, so the runner has to learn the exit status under that condition. The
// destructor sets the default action, not whatever was installed before.
struct IgnoreChildren {
  IgnoreChildren() { std::signal(SIGCHLD, SIG_IGN); }
  ~IgnoreChildren() { std::signal(SIGCHLD, SIG_DFL); }
};

// The unnamed ofstream is destroyed at the end of its statement, so the file is flushed and closed
// before it is run. A descriptor still open for writing would make the exec fail with ETXTBSY.
std::string script(const TempDir& d, const std::string& name, const std::string& body) {
  std::string path = d.file(name);
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// Goes through build_channels so the tests use a channel made from configuration. at(0) throws if
// the single command yields no channel.
Channel command_channel(const std::string& program) {
  AlertOutConfig cfg;
  cfg.commands.push_back(program);
  return build_channels(cfg).at(0);
}

// The text mixes three forms of shell injection with a multibyte character, so both expansion and
// byte damage would show when the received text is compared.
AlertOut hostile_alert() {
  AlertOut a;
  a.id = 42;
  a.level = "crit";
  a.kind = "hot:cpu";
  a.text = "Procesorul e la 99°C; $(touch PWNED) `touch PWNED2` | touch PWNED3";
  a.host = "birou";
  a.agent = "Birou";
  a.time = 1765900000;
  return a;
}

}  // namespace

TEST(CommandChannel, AlertArrivesAsArgumentsAndEnvironmentNeverThroughAShell) {
  IgnoreChildren ic;
  TempDir d;
  std::string prog = script(d, "record.sh",
                            "cd '" + d.path + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                            "printf '%s\\n%s\\n%s\\n' \"$KOVRA_ALERT_TEXT\" \"$KOVRA_ALERT_STATE\" \"$KOVRA_ALERT_STALE\" > env.txt\n");
  DeliveryOptions o;
  // A KOVRA_ALERT_STALE value already in the environment must not reach the program as if it
  // belonged to this alert.
  o.environment = {"PATH=/usr/bin:/bin", "KOVRA_ALERT_STALE=left over"};
  Delivery res = deliver(command_channel(prog), hostile_alert(), o);
  ASSERT_TRUE(res.ok) << res.error;
  std::string args, env;
  ASSERT_TRUE(read_file(d.file("args.txt"), args));
  ASSERT_TRUE(read_file(d.file("env.txt"), env));
  // One argument per line, in this order. If a shell had expanded the text, $(touch PWNED) would
  // have turned into an empty string and the comparison would fail.
  EXPECT_EQ(args, "42\ncrit\nhot:cpu\n" + hostile_alert().text + "\nbirou\nBirou\n1765900000\nraised\n");
  // The last empty line is KOVRA_ALERT_STALE, which the script printed as unset or empty.
  EXPECT_EQ(env, hostile_alert().text + "\nraised\n\n");
  for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) EXPECT_NE(::access(d.file(f).c_str(), F_OK), 0) << f;
}

TEST(CommandChannel, HangingProgramIsKilledWithWhatItStarted) {
  IgnoreChildren ic;
  TempDir d;
  // The background sleep is a grandchild of the test. The final exec replaces the shell, so
  // killing just the started process would leave that grandchild running.
  std::string prog = script(d, "hang.sh", "sleep 1000 &\necho $! > '" + d.path + "/child.pid'\nexec sleep 1000\n");
  DeliveryOptions o;
  o.command_timeout_ms = 300;
  Delivery res = deliver(command_channel(prog), hostile_alert(), o);
  EXPECT_FALSE(res.ok);
  EXPECT_NE(res.error.find("timed out"), std::string::npos) << res.error;
  std::string pid_text;
  ASSERT_TRUE(read_file(d.file("child.pid"), pid_text));
  pid_t child = std::stoi(pid_text);
  bool gone = false;
  // A killed process still answers signal 0 until whoever adopted it has reaped it, so the loop
  // polls for up to 300 × 10 ms, about 3 s, and accepts nothing but ESRCH as proof.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the program's own child outlived it";
}

TEST(CommandChannel, FailingAndMissingProgramsAreReported) {
  IgnoreChildren ic;
  TempDir d;
  struct Case {
    const char* name;
    std::string program;
    const char* error;
  } cases[] = {
      {"exit status", script(d, "fail.sh", "echo boom\nexit 3\n"), "exit status 3"},
      {"killed by a signal", script(d, "crash.sh", "kill -SEGV $$\n"), "ended by signal 11"},
      {"missing", d.file("nothing-here"), "program not found or not executable"},
      {"not executable", d.file("plain.txt"), "program not found or not executable"},
  };
  // Written without an execute bit. The table above holds just its path, so creating it here is
  // early enough for the loop.
  std::ofstream(d.file("plain.txt")) << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Delivery res = deliver(command_channel(c.program), hostile_alert(), DeliveryOptions{});
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, c.error);
  }
}

TEST(CommandChannel, OutputIsCapturedWholeOrCut) {
  IgnoreChildren ic;
  TempDir d;
  // Standard output and standard error land in the same buffer, in the order written.
  CommandRun small = run_command({script(d, "say.sh", "echo out; echo err >&2\n")}, {}, 2000, 4096);
  EXPECT_EQ(small.exit_code, 0);
  EXPECT_EQ(small.output, "out\nerr\n");
  // A program that writes megabytes is neither blocked on a full pipe nor kept in memory whole.
  CommandRun big = run_command({script(d, "flood.sh", "head -c 5000000 /dev/zero\nexit 0\n")}, {}, 20000, 4096);
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_FALSE(big.timed_out);
  // 5,000,000 bytes were written and the first 4096 kept. Reading has to go on past the cap, or
  // the writer would block on the full pipe until the timeout.
  EXPECT_EQ(big.output.size(), 4096u);
  EXPECT_TRUE(big.output_cut);
}

TEST(CommandChannel, LogLinesLoseControlBytes) {
  // ESC and BEL are dropped but the printable rest of the sequence, "[31m", stays. The tab becomes
  // a space, each line gets the prefix, and the unfinished last line gains its newline.
  EXPECT_EQ(log_lines("kovrad: command 1: ", "\x1b[31mred\x07\nsecond\tline"),
            "kovrad: command 1: [31mred\nkovrad: command 1: second line\n");
  // Empty output gives no line at all, not a bare prefix.
  EXPECT_EQ(log_lines("p: ", ""), "");
}
