// The command table as the shell reads it: every row is a command word, has its help line and
// is suggested for a near miss; other words are none.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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

// A command's own help comes from its row: the usage, the help line, what it works on and what
// follows it.
TEST(CommandHelp, EachCommandsHelpIsItsRow) {
  struct Case {
    std::string_view word;
    std::string text;
  } cases[] = {
      {"report",
       "Usage: tidewell report\n  Reads today's report of uncontacted referrals or fetches a new one\n"
       "It signs in to the referral manager and keeps its files in the working directory.\n"
       "Chosen in the menu, it shows the menu again when it is done.\n"
       "`tidewell help` lists every command, the settings and the exit statuses.\n"},
      {"velloc",
       "Usage: tidewell velloc\n  Connects to Velloc and responds to messages\n"
       "It signs in to the referral manager, keeps its files in the working directory and asks on the terminal "
       "when it has nothing to go on.\n"
       "It ends the run, also when chosen in the menu.\n"
       "`tidewell help` lists every command, the settings and the exit statuses.\n"},
      {"exit",
       "Usage: tidewell exit\n  Exits the program\nIt ends the run, also when chosen in the menu.\n"
       "`tidewell help` lists every command, the settings and the exit statuses.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::command_help_text(c.word), c.text) << c.word;
  for (const Command& c : table()) {
    const std::string text = shell::command_help_text(c.word);
    EXPECT_EQ(text.rfind("Usage: tidewell " + std::string(c.word) + "\n  " + std::string(c.help) + "\n", 0), 0u)
        << text;
  }
}

// The averages in byte order of the zone names, whatever order the map holds them in, names
// escaped.
TEST(AverageLines, InZoneNameOrderWithNamesEscaped) {
  std::unordered_map<std::string, std::uint64_t> averages;
  std::string expected;
  const std::vector<std::string> sorted = {"Alder",  "Aspen", "Birch",    "Cedar",       "Elm",  "Fir",
                                           "Hazel",  "Larch", "Maple",    "Oak",         "Pine", "Rowan",
                                           "Willow", "Yew",   "Zo\x1bne", "\xc3\x91uble"};
  for (std::size_t i = 0; i < sorted.size(); ++i) averages[sorted[sorted.size() - 1 - i]] = i;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    expected += (sorted[i] == "Zo\x1bne" ? std::string("Zo\\u{1b}ne") : sorted[i]) + ": " +
                std::to_string(sorted.size() - 1 - i) + "\n";
  EXPECT_EQ(average_lines(averages), expected);
  EXPECT_EQ(average_lines({}), "");
}

}  // namespace
}  // namespace tidewell::commands
