// The process environment through its seam: what is set reads back byte for byte, Keep leaves
// a set variable (even an empty one) alone, and names the system refuses change nothing.

#include "sys/environment.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

// Many variables at once, in a child process as they are not taken back: each reads back,
// through the seam and through getenv; Keep leaves a set one alone and takes the first of a
// name given twice, Replace the last; refused ones change nothing; setenv and unsetenv still
// work afterwards.
TEST(ProcessEnvironmentSetAll, SetsEveryVariableAsSetWould) {
  auto child = [] {
    Environment& env = process();
    ::setenv("TIDEWELL_ENV_SET", "before", 1);
    std::vector<Variable> variables;
    for (int i = 0; i < 200000; ++i) variables.push_back({"TIDEWELL_ENV_" + std::to_string(i), std::to_string(i)});
    variables.push_back({"TIDEWELL_ENV_SET", "from the file"});
    variables.push_back({"TIDEWELL_ENV_7", "again"});
    variables.push_back({"", "x"});
    variables.push_back({"TIDEWELL_ENV_X=Y", "x"});
    variables.push_back({"TIDEWELL_ENV_Z", std::string("x\0y", 3)});
    env.set_all(variables, Existing::Keep);
    // Read in one pass, as each getenv looks through the whole environment.
    std::map<std::string, std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text(*entry);
      entries.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    }
    for (int i = 0; i < 200000; ++i) {
      const std::string name = "TIDEWELL_ENV_" + std::to_string(i);
      if (entries[name] != std::to_string(i)) {
        std::fprintf(stderr, "%s reads %s\n", name.c_str(), entries[name].c_str());
        std::exit(1);
      }
    }
    if (env.get("TIDEWELL_ENV_0") != "0" || env.get("TIDEWELL_ENV_7") != "7" ||
        std::getenv("TIDEWELL_ENV_199999") != std::string("199999"))
      std::exit(1);
    if (env.get("TIDEWELL_ENV_SET") != "before") std::exit(2);
    if (env.get("TIDEWELL_ENV_X") || env.get("TIDEWELL_ENV_Z")) std::exit(3);

    env.set_all({{"TIDEWELL_ENV_SET", "first"}, {"TIDEWELL_ENV_SET", "last"}, {"TIDEWELL_ENV_NEW", "new"}},
                Existing::Replace);
    if (env.get("TIDEWELL_ENV_SET") != "last" || env.get("TIDEWELL_ENV_NEW") != "new") std::exit(4);
    ::setenv("TIDEWELL_ENV_LATER", "later", 0);
    ::unsetenv("TIDEWELL_ENV_3");
    if (env.get("TIDEWELL_ENV_LATER") != "later" || env.get("TIDEWELL_ENV_3") ||
        env.get("TIDEWELL_ENV_199999") != "199999")
      std::exit(5);
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tidewell::environment
