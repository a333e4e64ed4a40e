// A fresh directory under the test temp dir, removed with everything in it at the end of the test.
#pragma once
#include <string>

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A name inside the directory.
  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};
