// `promtool check metrics` on a text, for the tests of both programs' Prometheus output.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/text.h"

// promtool's exit status for `text` (its messages in `out`), or -1 when promtool is not installed.
inline int promtool_check(const std::string& text, std::string& out) {
  if (std::system("command -v promtool > /dev/null 2>&1") != 0) return -1;
  std::string tmpl = testing::TempDir() + "kovra-promtoolXXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  write_file_atomic(dir + "/m.prom", text);
  int rc = std::system(("promtool check metrics < '" + dir + "/m.prom' > '" + dir + "/out' 2>&1").c_str());
  out.clear();
  read_file(dir + "/out", out);
  (void)!std::system(("rm -rf '" + dir + "'").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
