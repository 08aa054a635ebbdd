/*
 * Checks how the bridge's configuration is built from defaults, turned into JSON text, parsed back
 * and kept in a working directory. Text cases go straight through Config::parse, while file cases
 * open a Workspace on a temporary directory and then compare the bytes, the members or the error.
 * The refusal cases made from kStoredConfig swap pieces of its text, so they depend on its exact
 * spelling and member order. Errors are matched by their wording, so rewording a message in the
 * loader means changing it here too.
 */
#include "bridge/config.hpp"

#include <gtest/gtest.h>

#include "config_test.hpp"
#include "sys/files.hpp"
#include "failure.hpp"
#include "lib/error.hpp"
#include "temp_dir.hpp"

namespace tidewell::velloc::config {
namespace {

using testing::config_sample;
using testing::kStoredConfig;

using namespace std::chrono;
using testing::TempDir;

using testing::error_of;

// The clock stands at 1700000000.9 seconds and the expected start is 1700000000, so the fraction
// is cut off, not rounded up to 1700000001.
TEST(ConfigRecord, DefaultUsesTheClockInWholeSeconds) {
  clock::FixedClock clock(clock::Instant{1700000000s + 900ms});
  Config c = Config::make_default(clock);
  EXPECT_EQ(c.last_transfer_start, 1700000000);
  EXPECT_TRUE(c.zone_chats.empty());
  EXPECT_EQ(c.velloc_socket, "127.0.0.1:8011");
  EXPECT_EQ(c.name, "Velloc");
}

// The whole text is compared, so an added space or a changed member order fails here. Zone ids are
// numbers in memory but JSON object keys must be strings, hence 7 comes out as "7".
TEST(ConfigFile, CompactTextInMemberOrder) {
  Config c = Config::make_default();
  c.last_transfer_start = -5;
  c.zone_chats = {{7, "a b"}};
  EXPECT_EQ(c.serialize(),
            R"({"last_transfer_start":-5,"zone_chats":{"7":"a b"},"velloc_socket":"127.0.0.1:8011","name":"Velloc"})");
}

// A text that cannot be written as JSON is refused before the file is touched; a working
// directory that is missing is an error. (A write the file system refuses part-way is tested
// in config_posix_test.cpp.)
TEST(ConfigFile, ARefusedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.write("velloc_config.json", kStoredConfig);
  Config bad = config_sample();
  // The byte 0xFF occurs nowhere in valid UTF-8, which is what makes this name impossible to write
  // as a JSON string.
  bad.name = "\xff";
  EXPECT_THROW(bad.write_file(workspace::Workspace::open(dir.path())), Error);
  EXPECT_EQ(dir.read("velloc_config.json"), kStoredConfig);

  // Opening the workspace and writing into it share one expression, so the check holds whichever
  // of the two throws.
  EXPECT_THROW(config_sample().write_file(workspace::Workspace::open(dir.path() / "missing")), Error);
}

TEST(ConfigFile, WrittenAndReadBackIsEqual) {
  TempDir dir;
  Config c = config_sample();
  c.write_file(workspace::Workspace::open(dir.path()));
  std::string text = dir.read("velloc_config.json");
  // The text ends right after its last JSON character, without a line break. Calling back() needs
  // a non-empty string, so this relies on the write above having produced text.
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(Config::read_file(workspace::Workspace::open(dir.path())), c);

  // Rewriting replaces the whole file and leaves no temporary file behind.
  c.zone_chats = {{1, "x"}};
  c.write_file(workspace::Workspace::open(dir.path()));
  EXPECT_EQ(Config::read_file(workspace::Workspace::open(dir.path())), c);
  // The empty braces give a default directory_iterator, which is the end marker, so the distance
  // is the number of entries. One entry means just the configuration itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ConfigFile, AcceptedForms) {
  const char* texts[] = {
      R"({"name":"N","velloc_socket":"h:1","zone_chats":{"7":"chat-7"},"last_transfer_start":1700000000})",
      " {\n \"last_transfer_start\" : 1700000000, \"zone_chats\":{\"007\":\"chat-7\"},\n"
      " \"velloc_socket\":\"h:1\",\"name\":\"N\",\"extra\":[1,{}],\"extra\":null} \n",
  };
  // Both texts must give this same value: member order and white space do not matter, the key
  // "007" is read as the number 7, and the unknown member "extra" is ignored even though it
  // appears twice.
  Config expected{1700000000, {{7, "chat-7"}}, "h:1", "N"};
  for (const char* text : texts) EXPECT_EQ(Config::parse(text), expected) << text;
}

TEST(ConfigFile, EachWayAFileIsRefused) {
  struct Case {
    std::string text;
    const char* problem;
  };
  // Works on a fresh copy of kStoredConfig and changes the first match only. The piece to replace
  // must occur in it: otherwise find gives npos and std::string::replace throws std::out_of_range,
  // ending the test before a case runs.
  auto replace = [](const std::string& from, const std::string& to) {
    std::string text = kStoredConfig;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Repeated zones are compared by number, not spelling, so "7" and "07" collide. The two large
  // numbers sit one past their limits: 18446744073709551616 is 2^64 for an unsigned zone id, and
  // 9223372036854775808 is 2^63 for the signed start time.
  const Case cases[] = {
      {replace(R"(,"name":"N")", ""), R"("name" is missing)"},
      {replace(R"("zone_chats":{"7":"chat-7"},)", ""), R"("zone_chats" is missing)"},
      {replace(R"("name":"N")", R"("name":"N","name":"M")"), R"("name" is given twice)"},
      {replace(R"({"last)", R"({"last_transfer_start":1,"last)"), R"("last_transfer_start" is given twice)"},
      {replace(R"("7":"chat-7")", R"("7":"a","7":"b")"), R"("zone_chats" gives the zone 7 twice)"},
      {replace(R"("7":"chat-7")", R"("7":"a","07":"b")"), "gives the zone 7 twice"},
      {replace(R"("7")", R"("abc")"), R"(not a decimal number: "abc")"},
      {replace(R"("7")", R"("-7")"), "not a decimal number"},
      {replace(R"("7")", R"("+7")"), "not a decimal number"},
      {replace(R"("7")", R"(" 7")"), "not a decimal number"},
      {replace(R"("7")", R"("")"), "empty zone id"},
      {replace(R"("7")", R"("18446744073709551616")"), "out of range"},
      {replace(R"("chat-7")", "5"), R"("zone_chats.7" must be a string, found 5)"},
      {replace(R"({"7":"chat-7"})", R"(["chat-7"])"), R"("zone_chats" must be an object)"},
      {replace("1700000000", "1.5"),
       R"("last_transfer_start" must be an integer without fraction or exponent, found 1.5)"},
      {replace("1700000000", "1e3"), R"("last_transfer_start" must be an integer)"},
      {replace("1700000000", R"("1700000000")"), R"("last_transfer_start" must be an integer)"},
      {replace("1700000000", "9223372036854775808"), "no greater than 9223372036854775807"},
      {replace(R"("h:1")", "null"), R"("velloc_socket" must be a string, found null)"},
      {replace(R"("N")", "5"), R"("name" must be a string, found 5)"},
      {"[]", "the file must be an object, found an array"},
      {"", "not valid JSON"},
      {std::string(kStoredConfig) + "x", "not valid JSON"},
      {replace("N", "\xff"), "not valid JSON"},
  };
  for (const Case& c : cases) {
    // The expected problem is only a fragment of the message. The streamed operands are evaluated
    // only on failure, so the second parse does not run for a passing case.
    EXPECT_NE(error_of([&] { Config::parse(c.text); }).find(c.problem), std::string::npos)
        << c.text << "\n"
        << error_of([&] { Config::parse(c.text); });
  }
}

TEST(ConfigFile, LoadErrorsNameTheFile) {
  TempDir dir;
  std::string path = (dir.path() / "velloc_config.json").string();
  // One workspace serves the whole test while the file goes from absent to valid, to broken, to a
  // directory, so each load has to look at the disk again.
  const workspace::Workspace env = workspace::Workspace::open(dir.path());
  EXPECT_EQ(Config::potential_load(env), std::nullopt);

  dir.write("velloc_config.json", kStoredConfig);
  EXPECT_EQ(Config::potential_load(env), (Config{1700000000, {{7, "chat-7"}}, "h:1", "N"}));

  dir.write("velloc_config.json",
            R"({"last_transfer_start":0,"zone_chats":{"abc":"x"},"velloc_socket":"h:1","name":"N"})");
  std::string shown = error_of([&] { Config::potential_load(env); });
  const std::string head =
      "Could not read the bridge configuration \"velloc_config.json\"; removing the file lets `tidewell settings` "
      "write a new one";
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // the message starts with this text.
  EXPECT_EQ(shown.rfind(head, 0), 0u) << shown;
  EXPECT_NE(shown.find("not a decimal number: \"abc\""), std::string::npos) << shown;

  // A syntax error gives its kind and offset, never the file's bytes.
  dir.write("velloc_config.json", "{\"name\":\x89}");
  // The text before the stray byte, {"name":, is 8 bytes long, so 0x89 is the ninth counted from
  // 1, which gives "byte 9".
  shown = error_of([&] { Config::potential_load(env); });
  EXPECT_EQ(shown, head +
                       "\n\nCaused by:\n    0: the file is not valid JSON\n    1: not valid JSON at byte 9: "
                       "syntax error while parsing value - invalid literal");

  // A directory in the file's place exists but does not read.
  std::filesystem::remove(path);
  // The regular file has to be gone by now, because a directory cannot be created under a name
  // that a file still holds.
  std::filesystem::create_directory(path);
  shown = error_of([&] { Config::potential_load(env); });
  EXPECT_EQ(shown, head + "\n\nCaused by:\n    0: Could not read \"velloc_config.json\" in the working directory " +
                       files::quoted(dir.path()) + "\n    1: Is a directory");
}

}  // namespace
}  // namespace tidewell::velloc::config
