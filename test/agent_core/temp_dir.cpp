/*
 * Creates a uniquely named directory with mkdtemp on construction and deletes the whole tree on
 * destruction, where the error_code overload keeps a failed removal from throwing.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

TempDir::TempDir() {
  std::string tmpl = testing::TempDir() + "kovra_agent_core_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
