// The process environment on Windows through its seam, the Windows counterpart of
// environment_test.cpp: UTF-8 reads back as the system's wide text, a variable set to the
// empty string stays set (where _putenv_s would remove it), names match without regard to
// case, and many variables at once go in as one by one would.

#include "sys/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tidewell::environment {
namespace {

std::optional<std::wstring> wide_variable(const wchar_t* name) {
  wchar_t value[512];
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetEnvironmentVariableW(name, value, 512);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(value, length);
}

// Each test's variables are its own and removed afterwards.
class WindowsEnvironment : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const wchar_t* name : {L"TIDEWELL_ENV_A", L"TIDEWELL_ENV_B"}) ::SetEnvironmentVariableW(name, nullptr);
  }
  Environment& env_ = process();
};

TEST_F(WindowsEnvironment, SetReadsBackAsTheSystemsWideTextAndAnEmptyValueStaysSet) {
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), std::nullopt);
  const std::string value = "C:\\Users\\O'Neil \"x\" = é ✓ 😀 ";
  env_.set("TIDEWELL_ENV_A", value, Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), value);
  EXPECT_EQ(wide_variable(L"TIDEWELL_ENV_A"), L"C:\\Users\\O'Neil \"x\" = \u00e9 \u2713 \U0001F600 ");
  EXPECT_EQ(env_.get("tidewell_env_a"), value) << "Windows matches names without regard to case";
  env_.set("tidewell_env_a", "other", Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), value);
  env_.set("TIDEWELL_ENV_A", std::string(3000, 'v'), Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), std::string(3000, 'v')) << "a value longer than the first buffer";

  env_.set("TIDEWELL_ENV_B", "", Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), "") << "set but empty is not unset";
  EXPECT_EQ(wide_variable(L"TIDEWELL_ENV_B"), L"");
  env_.set("TIDEWELL_ENV_B", "late", Existing::Keep);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), "");
}

TEST_F(WindowsEnvironment, RefusedNamesAndValuesChangeNothing) {
  env_.set("", "x", Existing::Replace);
  env_.set("TIDEWELL_ENV_A=B", "x", Existing::Replace);
  env_.set(std::string_view("TIDEWELL_ENV_A\0B", 16), "x", Existing::Replace);
  env_.set("TIDEWELL_ENV_B", std::string_view("x\0y", 3), Existing::Replace);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_A"), std::nullopt);
  EXPECT_EQ(env_.get("TIDEWELL_ENV_B"), std::nullopt);
  EXPECT_EQ(env_.get(""), std::nullopt);
  EXPECT_EQ(env_.get(std::string_view("TIDEWELL_ENV_A\0B", 16)), std::nullopt);
}

TEST(WindowsHomeFolder, IsTheUserProfile) { EXPECT_EQ(home_variable(), "USERPROFILE"); }

// Many variables at once, in a child process as they are not taken back: each reads back,
// through the seam and through the system's block; Keep leaves a set one alone (whatever the
// case of its name) and takes the first of a name given twice, Replace the last; refused ones
// change nothing; the drives' current folders ("=C:") and SetEnvironmentVariableW still work
// afterwards. Two thousand, not the POSIX test's 200,000: Wine's SetEnvironmentStringsW sets
// the variables one by one, in time that grows with their square, so the one-block speed-up
// shows only on Windows itself.
TEST(WindowsEnvironmentSetAll, SetsEveryVariableAsSetWould) {
  constexpr int kMany = 2000;
  auto child = [] {
    Environment& env = process();
    ::SetEnvironmentVariableW(L"TIDEWELL_ENV_SET", L"before");
    ::SetEnvironmentVariableW(L"TIDEWELL_ENV_EMPTY", L"");
    std::vector<Variable> variables;
    for (int i = 0; i < kMany; ++i) variables.push_back({"TIDEWELL_ENV_" + std::to_string(i), std::to_string(i)});
    variables.push_back({"tidewell_env_set", "from the file"});
    variables.push_back({"TIDEWELL_ENV_EMPTY", "from the file"});
    variables.push_back({"TIDEWELL_ENV_7", "again"});
    variables.push_back({"TIDEWELL_ENV_WIDE", "é ✓"});
    variables.push_back({"", "x"});
    variables.push_back({"TIDEWELL_ENV_X=Y", "x"});
    variables.push_back({"TIDEWELL_ENV_Z", std::string("x\0y", 3)});
    env.set_all(variables, Existing::Keep);
    // Read in one pass from the system's block.
    std::map<std::wstring, std::wstring> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::size_t equals = text.find(L'=', 1);
      entries.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    ::FreeEnvironmentStringsW(block);
    for (int i = 0; i < kMany; ++i) {
      const std::wstring name = L"TIDEWELL_ENV_" + std::to_wstring(i);
      if (entries[name] != std::to_wstring(i)) std::exit(1);
    }
    if (env.get("TIDEWELL_ENV_0") != "0" || env.get("TIDEWELL_ENV_7") != "7" ||
        wide_variable(L"TIDEWELL_ENV_1999") != L"1999" || wide_variable(L"TIDEWELL_ENV_WIDE") != L"\u00e9 \u2713")
      std::exit(2);
    if (env.get("TIDEWELL_ENV_SET") != "before" || env.get("TIDEWELL_ENV_EMPTY") != "") std::exit(3);
    if (env.get("TIDEWELL_ENV_X") || env.get("TIDEWELL_ENV_Z")) std::exit(4);

    env.set_all({{"TIDEWELL_ENV_SET", "first"}, {"TIDEWELL_ENV_SET", "last"}, {"TIDEWELL_ENV_NEW", "new"}},
                Existing::Replace);
    if (env.get("TIDEWELL_ENV_SET") != "last" || env.get("TIDEWELL_ENV_NEW") != "new") std::exit(5);
    ::SetEnvironmentVariableW(L"TIDEWELL_ENV_LATER", L"later");
    ::SetEnvironmentVariableW(L"TIDEWELL_ENV_3", nullptr);
    if (env.get("TIDEWELL_ENV_LATER") != "later" || env.get("TIDEWELL_ENV_3") || env.get("TIDEWELL_ENV_1999") != "1999")
      std::exit(6);
    wchar_t folder[MAX_PATH];
    if (::GetCurrentDirectoryW(MAX_PATH, folder) == 0 || !::SetCurrentDirectoryW(folder)) std::exit(7);
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tidewell::environment
