// A fresh directory under the test temp dir, removed with its content at the end.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = testing::TempDir() + "kovraXXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
};
