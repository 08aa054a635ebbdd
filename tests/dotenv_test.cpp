#include "platform/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::dotenv {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries pairs(const std::vector<Entry>& entries) {
  Entries out;
  for (const auto& e : entries) out.emplace_back(e.name, e.value);
  return out;
}

TEST(DotenvParse, ReadsLinesAsWritten) {
  struct Case {
    const char* name;
    std::string content;
    Entries expected;
  };
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"value literal after first =", "P=a=b = c \\n \"q\" 'r' # s\n", {{"P", "a=b = c \\n \"q\" 'r' # s"}}},
      {"crlf and no final newline", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"only one final CR dropped", "A=x\r\r\n", {{"A", "x\r"}}},
      {"export prefix, blanks around name", "export A=1\n  B =2\n", {{"A", "1"}, {"B", "2"}}},
      {"comments and blank lines", "# note\n\n   \n  # indented\nA=1\n", {{"A", "1"}}},
      {"empty value", "A=\n", {{"A", ""}}},
      {"bom skipped", "\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
      {"stops at line without =", "A=1\nnot an entry\nB=2\n", {{"A", "1"}}},
      {"stops at bad name", "A=1\n9X=2\nB=3\n", {{"A", "1"}}},
      {"stops at name with dash", "A-B=1\nC=2\n", {}},
      {"stops at NUL", std::string("A=1\nB=x\0y\nC=3\n", 15), {{"A", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(parse(c.content)), c.expected) << c.name;
}

// Loading changes the process's environment and current directory; each test puts them back.
class DotenvLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    for (const char* n : kNames) unsetenv(n);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    for (const char* n : kNames) unsetenv(n);
  }
  static std::string get(const char* name) {
    const char* v = getenv(name);
    return v ? v : "<unset>";
  }
  static constexpr const char* kNames[] = {"TIDEWELL_T_A", "TIDEWELL_T_B", "TIDEWELL_T_C"};
  std::filesystem::path old_cwd_;
  testing::TempDir dir_;
};

TEST_F(DotenvLoad, ExistingVariablesWinAndBadLineStopsLoading) {
  dir_.write(".env", "TIDEWELL_T_A=from file\nTIDEWELL_T_B=from file\n!!\nTIDEWELL_T_C=late\n");
  setenv("TIDEWELL_T_A", "", 1);  // set but empty still counts as set
  std::filesystem::current_path(dir_.path());
  load();
  EXPECT_EQ(get("TIDEWELL_T_A"), "");
  EXPECT_EQ(get("TIDEWELL_T_B"), "from file");
  EXPECT_EQ(get("TIDEWELL_T_C"), "<unset>");
}

TEST_F(DotenvLoad, SearchesUpwardAndTakesOnlyTheNearestFile) {
  dir_.write(".env", "TIDEWELL_T_A=top\nTIDEWELL_T_B=top\n");
  dir_.write("a/.env", "TIDEWELL_T_A=middle\n");
  std::filesystem::create_directories(dir_.path() / "a/b/c");
  std::filesystem::current_path(dir_.path() / "a/b/c");
  EXPECT_EQ(find(std::filesystem::current_path()), dir_.path() / "a/.env");
  load();
  EXPECT_EQ(get("TIDEWELL_T_A"), "middle");
  EXPECT_EQ(get("TIDEWELL_T_B"), "<unset>");
}

TEST_F(DotenvLoad, UnreadableFileIsIgnored) {
  std::filesystem::create_directories(dir_.path() / ".env");  // a directory, not a file
  std::filesystem::current_path(dir_.path());
  EXPECT_NO_THROW(load());
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
}

TEST_F(DotenvLoad, AppendedValuesReadBackExactly) {
  const std::string value = R"(C:\Users\O'Neil "x"/ a  b # c=d=e \n $HOME ${X} `cmd` ; | & é ✓ )";
  dir_.write(".env", "TIDEWELL_T_A=kept");  // no final line feed
  append(dir_.path() / ".env", "TIDEWELL_T_B", value);
  append(dir_.path() / ".env", "TIDEWELL_T_C", " leading and trailing ");
  EXPECT_EQ(dir_.read(".env"), "TIDEWELL_T_A=kept\nTIDEWELL_T_B=" + value + "\nTIDEWELL_T_C= leading and trailing \n");
  std::filesystem::current_path(dir_.path());
  load();
  EXPECT_EQ(get("TIDEWELL_T_A"), "kept");
  EXPECT_EQ(get("TIDEWELL_T_B"), value);
  EXPECT_EQ(get("TIDEWELL_T_C"), " leading and trailing ");
}

TEST_F(DotenvLoad, AppendRefusesLineBreaksAndUnwritableFiles) {
  EXPECT_THROW(append(dir_.path() / ".env", "TIDEWELL_T_A", "one\ntwo"), Error);
  EXPECT_THROW(append(dir_.path() / ".env", "TIDEWELL_T_A", "one\r"), Error);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".env"));
  EXPECT_THROW(append(dir_.path() / "missing/.env", "TIDEWELL_T_A", "x"), Error);
}

}  // namespace
}  // namespace tidewell::dotenv
