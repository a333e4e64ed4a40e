#include "test/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = testing::TempDir() + "kovra_XXXXXX";
  // Without a directory every path of the test would point somewhere else: stop the test here.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}
