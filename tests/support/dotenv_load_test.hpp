#pragma once
// The fixture of the .env loading tests, shared by dotenv_test.cpp and its platform parts
// (dotenv_posix_test.cpp, dotenv_windows_test.cpp) so that they make one suite: a temporary
// folder, a memory environment to load into, and the current directory put back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "memory_environment.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing {

class DotenvLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { old_cwd_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }
  // The variable's value in the memory environment, or "<unset>".
  std::string get(const char* name) const { return env_.get(name).value_or("<unset>"); }

  std::filesystem::path old_cwd_;
  TempDir dir_;
  MemoryEnvironment env_;
};

}  // namespace tidewell::testing
