#include "lib/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "dotenv_load_test.hpp"
#include "file_access.hpp"
#include "lib/error.hpp"
#include "sys/files.hpp"

namespace tidewell::dotenv {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reduces the parsed entries to name and value, so that they compare directly with the brace lists
// in the tests.
Entries pairs(const std::vector<Entry>& entries) {
  Entries out;
  for (const auto& e : entries) out.emplace_back(e.name, e.value);
  return out;
}

TEST(DotenvParse, ReadsTheCommonSyntax) {
  struct Case {
    const char* name;
    std::string content;
    Entries expected;
  };
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"value runs to a blank and #", "P=a=b = c \\n \"q\" 'r' # s\n", {{"P", "a=b = c \\n \"q\" 'r'"}}},
      {"# without a blank before it is kept", "P=a#b\n", {{"P", "a#b"}}},
      {"trailing blanks dropped, leading skipped", "P=  v w \t\n", {{"P", "v w"}}},
      {"single quotes literal", "P='a \\n \"b\" # $X'  # note\n", {{"P", "a \\n \"b\" # $X"}}},
      {"double-quote escapes",
       R"(P="a\nb \"q\" c\\d \$e \x" # note)"
       "\n",
       {{"P", "a\nb \"q\" c\\d $e \\x"}}},
      {"quoted empty values", "P=''\nQ=\"\"\n", {{"P", ""}, {"Q", ""}}},
      {"password in double quotes",
       "CHURCH_PASSWORD=\"sandbox-password\"\n",
       {{"CHURCH_PASSWORD", "sandbox-password"}}},
      {"stops at unclosed quote", "A=1\nB='x\nC=3\n", {{"A", "1"}}},
      {"stops at text after a quote", "A=1\nB=\"x\"y\nC=3\n", {{"A", "1"}}},
      {"crlf and no final newline", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"only one final CR dropped", "A=x\r\r\n", {{"A", "x\r"}}},
      {"export prefix, blanks around name", "export A=1\n  B =2\n", {{"A", "1"}, {"B", "2"}}},
      {"comments and blank lines", "# note\n\n   \n  # indented\nA=1\n", {{"A", "1"}}},
      {"empty value", "A=\n", {{"A", ""}}},
      {"bom skipped",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1"}}},
      {"stops at line without =", "A=1\nnot an entry\nB=2\n", {{"A", "1"}}},
      {"stops at bad name", "A=1\n9X=2\nB=3\n", {{"A", "1"}}},
      {"stops at name with dash", "A-B=1\nC=2\n", {}},
      {"stops at NUL", std::string("A=1\nB=x\0y\nC=3\n", 15), {{"A", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(parse(c.content).entries), c.expected) << c.name;
}

TEST(DotenvParse, NamesTheFirstLineThatDoesNotRead) {
  Parsed parsed = parse("# c\nA=1\n\nB='open\nC=2\n");
  EXPECT_EQ(pairs(parsed.entries), (Entries{{"A", "1"}}));
  EXPECT_EQ(parsed.bad_line, 4u);
  EXPECT_NE(parsed.reason.find("closing quote"), std::string::npos);
  // No bad line is nullopt, not 0.
  EXPECT_EQ(parse("A=1\n").bad_line, std::nullopt);
}

// Every value save_var may write reads back exactly, whatever it holds.
TEST(DotenvFormat, EveryValueReadsBackExactly) {
  const std::string values[] = {
      "",
      "plain",
      "/home/o/tidewell-data",
      "~/data",
      " leading",
      "trailing ",
      "  ",
      "a # b",
      "a#b",
      "#start",
      "'",
      "''",
      "\"",
      "it's \"quoted\"",
      "back\\slash",
      "C:\\Users\\O'Neil\\",
      "\\",
      "ends with \\",
      "$HOME",
      "${HOME}",
      "'$HOME' \"$X\"",
      "a=b",
      "tab\there",
      "\\n not a line break",
      "\"\\\"",
      "é ✓ \xff",
      "export X",
      "`cmd` ; | &",
  };
  for (const std::string& value : values) {
    std::string line = "NAME=" + format_value(value) + "\n";
    Parsed parsed = parse(line);
    ASSERT_EQ(parsed.bad_line, std::nullopt) << line;
    ASSERT_EQ(parsed.entries.size(), 1u) << line;
    EXPECT_EQ(parsed.entries[0].value, value) << line;
  }
  EXPECT_EQ(format_value("/srv/tidewell-data_1.2"), "/srv/tidewell-data_1.2") << "plain paths stay unquoted";
}

// Loading goes into a memory environment; a test that changes the current directory puts it
// back. What only one system has (modes, owners, FIFOs and links; DACLs) is tested in
// dotenv_posix_test.cpp and dotenv_windows_test.cpp.
using DotenvLoad = testing::DotenvLoadTest;

TEST_F(DotenvLoad, ExistingVariablesWinAndBadLineStopsLoading) {
  dir_.write(".env", "TIDEWELL_T_A=from file\nTIDEWELL_T_B=from file\n!!\nTIDEWELL_T_C=late\n");
  env_.set("TIDEWELL_T_A", "", environment::Existing::Replace);  // set but empty still counts as set
  std::ostringstream warnings;
  load(dir_.path(), warnings, env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "");
  EXPECT_EQ(get("TIDEWELL_T_B"), "from file");
  EXPECT_EQ(get("TIDEWELL_T_C"), "<unset>");
  EXPECT_EQ(warnings.str(), "Could not read line 3 of " + files::quoted(dir_.path() / ".env") +
                                ": it has no \"=\"; it and the lines after it are ignored\n");
}

// "V" and `n` in 62 digits: a short name of its own for each line of a large file.
std::string short_name(std::size_t n) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[n % kDigits.size()]);
    n /= kDigits.size();
  } while (n);
  return "V" + digits;
}

// A .env of 200,000 lines, of every form, nearly as large as kMaxSize: what is read is each
// line's value, and the whole file goes in (of a name given twice the first stands, and so
// does what was set before). bench/dotenv.py times it on the process environment.
TEST_F(DotenvLoad, ALargeFileReadsWhole) {
  constexpr std::size_t kLines = 200000;
  std::string content = "\xEF\xBB\xBF";
  Entries expected;
  for (std::size_t i = 0; i < kLines; ++i) {
    const std::string name = short_name(i);
    const std::string digit = std::to_string(i % 10);
    switch (i % 16) {
      case 0:
        content += name + "=" + digit + "\n";
        expected.emplace_back(name, digit);
        break;
      case 1:
        content += name + "='" + digit + "#'\n";
        expected.emplace_back(name, digit + "#");
        break;
      case 2:
        content += name + "=\"\\t" + digit + "\"\n";
        expected.emplace_back(name, "\t" + digit);
        break;
      case 3:
        content += "export " + name + "=\r\n";
        expected.emplace_back(name, "");
        break;
      case 4:
        content += "#\n";
        break;
      case 5:
        content += name + "=" + digit + " #\n";
        expected.emplace_back(name, digit);
        break;
      case 6:
        content += "V0=" + digit + "\n";
        expected.emplace_back("V0", digit);
        break;
      default:
        content += "\n";
    }
  }
  ASSERT_LE(content.size(), kMaxSize);

  const Parsed parsed = parse(content);
  EXPECT_EQ(parsed.bad_line, std::nullopt) << parsed.reason;
  EXPECT_TRUE(pairs(parsed.entries) == expected) << "the entries differ";

  dir_.write(".env", content);
  env_.set(short_name(1), "set before", environment::Existing::Replace);
  std::ostringstream warnings;
  EXPECT_TRUE(load(dir_.path(), warnings, env_).used);
  EXPECT_EQ(warnings.str(), "");
  std::size_t names = 0;
  for (const auto& [name, value] : expected) names += name != "V0";
  EXPECT_EQ(env_.variables().size(), names + 1);
  EXPECT_EQ(get("V0"), "0") << "the first of a name given twice";
  EXPECT_EQ(get(short_name(1).c_str()), "set before");
  EXPECT_EQ(get(short_name(16 * 9 + 2).c_str()), "\t6");
  EXPECT_EQ(get(short_name(kLines - 16 + 3).c_str()), "");
  EXPECT_EQ(get(short_name(kLines - 16 + 5).c_str()), "9");
  EXPECT_EQ(get(short_name(kLines - 16 + 4).c_str()), "<unset>") << "a comment line";
}

TEST_F(DotenvLoad, SearchesUpwardAndTakesOnlyTheNearestFile) {
  dir_.write(".env", "TIDEWELL_T_A=top\nTIDEWELL_T_B=top\n");
  dir_.write("a/.env", "TIDEWELL_T_A=middle\n");
  std::filesystem::create_directories(dir_.path() / "a/b/c");
  std::filesystem::current_path(dir_.path() / "a/b/c");
  EXPECT_EQ(find(std::filesystem::current_path()), dir_.path() / "a/.env");
  load(env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "middle");
  EXPECT_EQ(get("TIDEWELL_T_B"), "<unset>");
}

TEST_F(DotenvLoad, UnreadableFileIsIgnored) {
  std::filesystem::create_directories(dir_.path() / ".env");  // a directory, not a file
  std::filesystem::current_path(dir_.path());
  EXPECT_NO_THROW(load(env_));
  EXPECT_EQ(get("TIDEWELL_T_A"), "<unset>");
}

TEST_F(DotenvLoad, AppendedValuesReadBackExactly) {
  const std::string value = R"(C:\Users\O'Neil "x"/ a  b # c=d=e \n $HOME ${X} `cmd` ; | & é ✓ )";
  dir_.write(".env", "TIDEWELL_T_A=kept");  // no final line feed
  append(dir_.path() / ".env", "TIDEWELL_T_B", value);
  append(dir_.path() / ".env", "TIDEWELL_T_C", " leading and trailing ");
  EXPECT_EQ(dir_.read(".env"),
            "TIDEWELL_T_A=kept\nTIDEWELL_T_B=\"" +
                std::string(R"(C:\\Users\\O'Neil \"x\"/ a  b # c=d=e \\n \$HOME \${X} `cmd` ; | & é ✓ )") +
                "\"\nTIDEWELL_T_C=' leading and trailing '\n");
  std::filesystem::current_path(dir_.path());
  load(env_);
  EXPECT_EQ(get("TIDEWELL_T_A"), "kept");
  EXPECT_EQ(get("TIDEWELL_T_B"), value);
  EXPECT_EQ(get("TIDEWELL_T_C"), " leading and trailing ");
}

TEST_F(DotenvLoad, AppendRefusesLineBreaksAndUnwritableFiles) {
  EXPECT_THROW(append(dir_.path() / ".env", "TIDEWELL_T_A", "one\ntwo"), Error);
  EXPECT_THROW(append(dir_.path() / ".env", "TIDEWELL_T_A", "one\r"), Error);
  // Both values were refused before the file was created.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".env"));
  // Append creates the file but not its parent folder.
  EXPECT_THROW(append(dir_.path() / "missing/.env", "TIDEWELL_T_A", "x"), Error);
}

// The search stops at whatever is named .env, so that one that cannot be used is reported
// rather than passed over; but a folder (a virtual environment, often named so) is no settings
// file.
TEST_F(DotenvLoad, FindStopsAtAnythingButAFolder) {
  const std::filesystem::path below = dir_.path() / "a" / "b";
  std::filesystem::create_directories(below / ".env");
  dir_.write(".env", "TIDEWELL_T_A=top\n");
  EXPECT_EQ(find(below), dir_.path() / ".env");
  dir_.write("a/.env", "");
  EXPECT_EQ(find(below), dir_.path() / "a" / ".env");
}

// What the load found, for the messages that say where a setting was looked for.
TEST_F(DotenvLoad, SaysWhichFileItFoundAndWhetherItWasUsed) {
  std::ostringstream warnings;
  std::filesystem::create_directories(dir_.path() / "empty/sub");
  Loaded none = load(dir_.path() / "empty/sub", warnings, env_);
  EXPECT_EQ(none.start, dir_.path() / "empty/sub");
  // A .env further up (the test's own folders) may exist; none is below the temporary folder.
  if (none.file) {
    EXPECT_EQ(none.file->string().rfind(dir_.path().string(), 0), std::string::npos);
  }

  dir_.write("used/.env", "TIDEWELL_T_A=1\n");
  std::filesystem::create_directories(dir_.path() / "used/sub");
  Loaded used = load(dir_.path() / "used/sub", warnings, env_);
  EXPECT_EQ(used.file, dir_.path() / "used/.env");
  EXPECT_TRUE(used.used);
}

// Settings that can send the sign-in elsewhere are not taken from a file other accounts may
// write to: it is the file the load found, and not used. A right to read it is no harm. (What
// the warning says, and the owners refused, are each system's: dotenv_posix_test.cpp and
// dotenv_windows_test.cpp.)
TEST_F(DotenvLoad, AFileOthersMayWriteIsFoundButNotUsed) {
  const std::filesystem::path file = dir_.write("shared/.env", "TIDEWELL_T_B=1\n");
  testing::open_to_others(file, testing::Others::MayRead);
  std::ostringstream warnings;
  EXPECT_TRUE(load(dir_.path() / "shared", warnings, env_).used);
  EXPECT_EQ(get("TIDEWELL_T_B"), "1");
  EXPECT_EQ(warnings.str(), "");

  testing::open_to_others(file, testing::Others::MayWrite);
  testing::MemoryEnvironment fresh;
  const Loaded refused = load(dir_.path() / "shared", warnings, fresh);
  EXPECT_EQ(refused.file, file);
  EXPECT_FALSE(refused.used);
  EXPECT_EQ(fresh.get("TIDEWELL_T_B"), std::nullopt);
  EXPECT_NE(warnings.str(), "");
}

}  // namespace
}  // namespace tidewell::dotenv
