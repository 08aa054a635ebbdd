// The process environment through its seam: what is set reads back byte for byte, Keep leaves
// a set variable (even an empty one) alone, and names the system refuses change nothing.

#include "sys/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tidewell::environment {
namespace {

// Each test's variables are its own and removed afterwards.
class ProcessEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"TIDEWELL_ENV_A", "TIDEWELL_ENV_B"}) ::unsetenv(name);
  }
  Environment& env_ = process();
};

TEST_F(ProcessEnvironment, SetReadsBackAndKeepLeavesASetVariable) {
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), std::nullopt);
  const std::string value = "C:\\Users\\O'Neil \"x\" = é ✓ \xff\x01 ";
  env_.set("TIDEWELL_ENV_A", value, Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), value);
  EXPECT_STREQ(std::getenv("TIDEWELL_ENV_A"), value.c_str()) << "not the process's own environment";
  env_.set("TIDEWELL_ENV_A", "other", Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), value);
  env_.set("TIDEWELL_ENV_A", "other", Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), "other");

  env_.set("TIDEWELL_ENV_B", "", Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), "") << "set but empty is not unset";
  env_.set("TIDEWELL_ENV_B", "late", Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), "");
}

TEST_F(ProcessEnvironment, RefusedNamesAndValuesChangeNothing) {
  env_.set("", "x", Existing::Replace);
  env_.set("TIDEWELL_ENV_A=B", "x", Existing::Replace);
  env_.set(std::string_view("TIDEWELL_ENV_A\0B", 16), "x", Existing::Replace);
  env_.set("TIDEWELL_ENV_B", std::string_view("x\0y", 3), Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), std::nullopt);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), std::nullopt);
  EXPECT_EQ(env_.get(""), std::nullopt);
  EXPECT_EQ(env_.get(std::string_view("TIDEWELL_ENV_A\0B", 16)), std::nullopt);
}

}  // namespace
}  // namespace tidewell::environment
