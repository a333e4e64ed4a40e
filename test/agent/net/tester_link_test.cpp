/*
 * Checks how the agent finds, starts and talks to the separate kovra-gpu program. start_gpu_test
 * first asks for /api/info and then posts the chosen tests to /api/start; ensure_tester makes the
 * same first request and, when no good answer comes, launches the first program found and asks
 * again a limited number of times. A LocalServer stands in for the program's web interface and a
 * shell script for its executable. Success is an empty string, and a failure is the message for
 * the user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "agent/net/tester_link.h"
#include "common/request_marker.h"
#include "common/text.h"
#include "test/support/local_server.h"
#include "test/support/temp_dir.h"

TEST(TesterLink, CandidatesInOrder) {
  TesterLink l;
  l.home = "/home/u";
  // self_dir carries its trailing slash and home does not, as the expected paths show. The last
  // three candidates come from the link's defaults, which this test leaves alone.
  l.self_dir = "/opt/k/";
  std::vector<std::string> want = {"/opt/k/kovra-gpu", "/home/u/.local/bin/kovra-gpu", "/usr/local/bin/kovra-gpu",
                                   "/usr/bin/kovra-gpu", "/opt/kovra-gpu/kovra-gpu"};
  EXPECT_EQ(tester_candidates(l), want);
}

TEST(TesterLink, StartPostsPresetAndTestsWithBothMarkers) {
  LocalServer tester([](const std::string& req) {
    return LocalServer::reply(200, req.rfind("GET /api/info", 0) == 0 ? "{\"gpus\":[]}" : "{\"ok\":true}");
  });
  TesterLink l;
  l.base = tester.base();
  EXPECT_EQ(start_gpu_test(l, "preset=rapid&tests=sm_fma,vram"), "");
  auto reqs = tester.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].rfind("GET /api/info HTTP/1.0\r\n", 0), 0u);
  const std::string& post = reqs[1];
  EXPECT_EQ(post.rfind("POST /api/start HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(post.find(std::string("\r\nX-Kovra: ") + kRequestMarker + "\r\n"), std::string::npos);
  EXPECT_NE(post.find(std::string("\r\nX-Kovra-GPU: ") + kRequestMarker + "\r\n"), std::string::npos);
  // The + 4 skips the blank line, leaving the form alone. The device and the stop temperature are
  // added by start_gpu_test and are not in the caller's query.
  EXPECT_EQ(post.substr(post.find("\r\n\r\n") + 4), "preset=rapid&tests=sm_fma,vram&device=0&stop_temp=87");
}

TEST(TesterLink, StartDefaultsAndRefusals) {
  // Shared with the handler, so the test can make the same server refuse later on.
  auto refuse_start = std::make_shared<bool>(false);
  LocalServer tester([refuse_start](const std::string& req) {
    if (req.rfind("POST", 0) == 0 && *refuse_start) return LocalServer::reply(409, "busy");
    return LocalServer::reply(200, "{}");
  });
  TesterLink l;
  l.base = tester.base();
  // With an empty query, the preset becomes "maxim" and the list of tests is sent empty.
  EXPECT_EQ(start_gpu_test(l, ""), "");
  auto reqs = tester.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].substr(reqs[1].find("\r\n\r\n") + 4), "preset=maxim&tests=&device=0&stop_temp=87");

  // Values are refused, not cleaned. "tests=a%26preset%3Dx" decodes to "a&preset=x", which would
  // put a second preset field into the posted form.
  for (const char* bad : {"preset=rapid%20x", "preset=a;b", "tests=a%26preset%3Dx", "preset=a+b"})
    EXPECT_EQ(start_gpu_test(l, bad), "bad request") << bad;
  EXPECT_EQ(tester.requests().size(), 2u);  // refused before the tester is asked for, or started

  *refuse_start = true;
  // /api/info still answers 200 here; only the 409 to the POST leads to this message.
  EXPECT_EQ(start_gpu_test(l, "preset=rapid"), "testul nu a pornit (poate rulează deja unul)");
}

TEST(TesterLink, MissingProgram) {
  int port;
  {
    LocalServer gone([](const std::string&) { return std::string(); });
    port = gone.port();
  }
  TempDir d;
  TesterLink l;
  l.base = "http://127.0.0.1:" + std::to_string(port);
  l.home = d.path;
  l.self_dir = d.path + "/";
  // Every place searched now lies inside the empty temporary directory, so a kovra-gpu installed
  // on the test machine cannot be found.
  l.system_paths = {d.path + "/system/kovra-gpu"};
  std::string info;
  EXPECT_EQ(ensure_tester(l, info), "Testele hardware nu sunt instalate (lipsește kovra-gpu)");
}

// A link whose "own executable directory" holds a fake kovra-gpu running `script`.
TesterLink installed_link(const TempDir& d, const std::string& script, const std::string& base, int attempts) {
  // The temporary stream is closed at the end of this statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(d.path + "/kovra-gpu") << "#!/bin/sh\n" << script << "\n";
  chmod((d.path + "/kovra-gpu").c_str(), 0755);
  TesterLink l;
  l.base = base;
  l.home = d.path;
  l.self_dir = d.path + "/";
  l.attempts = attempts;
  return l;
}

// A fake kovra-gpu next to our executable: started with "--no-browser", after which the fake
// tester server starts answering.
TEST(TesterLink, StartsTheProgramWhenSilentAndWaitsForIt) {
  // With SIGCHLD ignored, the kernel reaps the started program itself and no zombie stays behind.
  // The default is put back at the end for the tests that follow.
  std::signal(SIGCHLD, SIG_IGN);
  TempDir d;
  std::string marker = d.path + "/started";
  LocalServer tester([marker](const std::string&) {
    std::string s;
    return read_file(marker, s) ? LocalServer::reply(200, "{\"info\":1}") : LocalServer::reply(503, "");
  });
  // The arguments go to a .part file that is then renamed, so the server cannot see the marker
  // before it is complete. Each argument gets a line of its own, which lets the check below prove
  // that there was exactly one.
  TesterLink l = installed_link(d, "printf '%s\\n' \"$@\" > " + marker + ".part && /bin/mv " + marker + ".part " + marker,
                                tester.base(), 40);
  std::string info;
  EXPECT_EQ(ensure_tester(l, info), "");
  EXPECT_EQ(info, "{\"info\":1}");
  std::string args;
  ASSERT_TRUE(read_file(marker, args));
  EXPECT_EQ(args, "--no-browser\n");
  std::signal(SIGCHLD, SIG_DFL);
}

TEST(TesterLink, ProgramThatNeverAnswers) {
  std::signal(SIGCHLD, SIG_IGN);
  TempDir d;
  LocalServer tester([](const std::string&) { return LocalServer::reply(503, ""); });
  // The script ends at once and the server keeps answering 503, which counts as no answer, so all
  // three attempts are used up.
  TesterLink l = installed_link(d, "exit 0", tester.base(), 3);
  std::string info;
  EXPECT_EQ(ensure_tester(l, info), "Kovra GPU nu răspunde");
  EXPECT_EQ(tester.requests().size(), 4u);  // the first look, then three attempts
  std::signal(SIGCHLD, SIG_DFL);
}
