// The command table as the shell reads it: every row is a command word, has its help line and
// is suggested for a near miss; other words are none.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands.hpp"
#include "app/shell.hpp"

namespace tidewell::commands {
namespace {

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(CommandTable, EachRowIsAWordWithItsHelpLineAndItsSuggestion) {
  const std::string help = shell::help_text();
  std::set<std::string_view> seen;
  for (const Command& c : table()) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_TRUE(seen.insert(c.word).second) << "twice in the table";
    EXPECT_NE(c.run, nullptr);
    EXPECT_EQ(find(c.word), &c);
    EXPECT_TRUE(shell::is_command_word(c.word));
    EXPECT_FALSE(shell::is_help_word(c.word));
    EXPECT_EQ(count(help, "\n  " + std::string(c.word) + " - " + std::string(c.help) + "\n"), 1u) << help;
    // One letter dropped, or one changed, is a near miss.
    const std::string word(c.word);
    for (const std::string& typo : {word.substr(1), word.substr(0, word.size() - 1) + "#"}) {
      EXPECT_FALSE(shell::is_command_word(typo));
      EXPECT_NE(shell::unknown_word_text(typo).find("Did you mean `" + word + "`? "), std::string::npos) << typo;
    }
  }
}

TEST(CommandTable, OtherWordsAreNoCommandsAndFarOnesGetNoSuggestion) {
  for (const char* word : {"", "REPORT", "report ", " exit", "help", "--help", "-h", "--version", "reportx2"})
    EXPECT_FALSE(shell::is_command_word(word)) << word;
  EXPECT_EQ(find("Report"), nullptr);
  EXPECT_EQ(shell::unknown_word_text("zzzzzzzz"),
            "Ran into an error while processing: Unknown usage 'zzzzzzzz' - run without arguments to see "
            "options\n`tidewell help` lists the commands.\n");
}

}  // namespace
}  // namespace tidewell::commands
