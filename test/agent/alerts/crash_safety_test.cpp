// A process killed with SIGKILL in the middle of a stream of alert changes and limit saves
// must leave files that load whole.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "agent/alerts/guard.h"
#include "common/text.h"
#include "test/support/temp_dir.h"

namespace {

// Must match byte for byte the header that set_limits writes, since whole files are compared with
// it below.
const char* kHead = "# Limite schimbate din aplicația Kovra (suprascriu kovra.conf). Șterge fișierul ca să revii.\n";

// Runs in the child until it is killed: every step rewrites alerts.jsonl or limits.conf.
[[noreturn]] void stream_changes(const std::string& dir, int ready_fd) {
  Alerts alerts;
  alerts.init(dir + "/alerts.jsonl", 4);
  Guard guard(GuardConfig{}, GuardConfig{}, alerts, dir, "PC", nullptr);
  // Long texts make each rewrite bigger, which gives the kill more chance to land inside a write.
  // The newline added below must be escaped by the store, or one alert would span two lines.
  std::string long_text(300, 'x');
  for (long i = 0;; ++i) {
    int64_t id = alerts.add(i % 3 ? "warn" : "crit", "peer:p" + std::to_string(i % 7), long_text + "\nă", "");
    alerts.resolve(id, "gata");
    if (i % 5 == 0) alerts.ack(std::to_string(id));
    // Odd steps save two changed values. Even steps return to the defaults, 88 and on, which
    // leaves a file with the header alone.
    guard.set_limits(i % 2 ? "pause_gpu_temp=85&notify=off" : "pause_gpu_temp=88&notify=on");
    // Signalled after the first full step, when both files have been saved at least once.
    if (i == 0) {
      (void)!write(ready_fd, "r", 1);
      close(ready_fd);
    }
  }
}

void sleep_ms(long ms) {
  // Splits into whole seconds and nanoseconds: 56 ms gives 0 s and 56,000,000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

TEST(CrashSafety, KilledMidStreamLeavesWholeFiles) {
  TempDir d;
  const std::string alerts_path = d.file("alerts.jsonl"), limits_path = d.file("limits.conf");
  const std::string limits_a = std::string(kHead) + "pause_gpu_temp = 85\nnotify = off\n";
  const std::string limits_b = kHead;
  int64_t highest = 0;
  // The rounds share one folder, so each child starts from the files the previous kill left
  // behind.
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      stream_changes(d.path, ready[1]);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking forever.
    close(ready[1]);
    // Wait until this round's child has saved both files once, then kill it at a different
    // moment each round.
    char byte;
    ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    EXPECT_EQ(got, 1);
    // Delays run from 1 ms in round 0 to 56 ms in round 11.
    sleep_ms(1 + round * 5);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

    std::string text;
    ASSERT_TRUE(read_file(alerts_path, text)) << "round " << round;
    ASSERT_FALSE(text.empty());
    // The loop below relies on this newline: without it, find would return npos for the last line.
    EXPECT_EQ(text.back(), '\n') << "round " << round;
    size_t lines = 0, start_at = 0;
    while (start_at < text.size()) {
      size_t nl = text.find('\n', start_at);
      std::string_view line(text.data() + start_at, nl - start_at);
      Alert a;
      EXPECT_TRUE(parse_alert_line(line, a) && line.back() == '}') << "round " << round << ": " << line;
      // Writing the parsed alert again must give the same bytes, so a field lost or changed in
      // parsing shows up even when the line parses.
      EXPECT_EQ(alert_line(a), line) << "round " << round;
      EXPECT_GT(a.id, 0);
      start_at = nl + 1;
      ++lines;
    }
    Alerts reloaded;
    reloaded.init(alerts_path, 4);
    std::vector<Alert> l = reloaded.list();
    // The loader must not have dropped a line as damaged.
    EXPECT_EQ(l.size(), lines);
    for (size_t i = 1; i < l.size(); ++i) EXPECT_GT(l[i].id, l[i - 1].id);
    ASSERT_FALSE(l.empty());
    EXPECT_GE(l.back().id, highest);  // nothing saved before the kill went missing
    highest = l.back().id;
    // New ids continue above the loaded ones, so an id is not reused after a crash.
    EXPECT_GT(reloaded.add("info", "limits", "după repornire", ""), l.back().id);

    std::string limits;
    if (read_file(limits_path, limits)) {
      // A cut or mixed file would equal neither of the two complete versions.
      EXPECT_TRUE(limits == limits_a || limits == limits_b) << "round " << round << ":\n" << limits;
      GuardConfig g;
      load_limits_file(g, limits_path);
      EXPECT_TRUE(g.pause_gpu_temp == 85 || g.pause_gpu_temp == 88);
    }
  }
}

}  // namespace
