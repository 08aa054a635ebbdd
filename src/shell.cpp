#include "shell.hpp"

#include <array>
#include <iostream>

#include "platform/error.hpp"
#include "platform/prompt.hpp"

namespace tidewell::shell {
namespace {

struct Command {
  const char* word;
  const char* description;
};

constexpr std::array<Command, 6> kCommands = {{
    {"report", "Reads today's report of uncontacted referrals or fetches a new one"},
    {"generate", "Generates a new list of uncontacted referrals, regardless of the cache."},
    {"average", "Gets the average contact time in minutes between zones"},
    {"velloc", "Connects to Velloc and responds to messages"},
    {"settings", "Change the settings for Velloc"},
    {"exit", "Exits the program"},
}};

[[noreturn]] void not_available(const std::string& word) {
  throw Error("The '" + word + "' command is not available in this build yet");
}

}  // namespace

std::string help_text() {
  std::string text = "Tidewell - a tool to get and parse a list of referrals from referral manager.\n";
  for (const Command& c : kCommands) {
    text += "  ";
    text += c.word;
    text += " - ";
    text += c.description;
    text += "\n";
  }
  return text;
}

bool parse_argument(const std::string& word, church::ChurchClient& client) {
  (void)client;
  if (word == "report" || word == "generate" || word == "average" || word == "velloc" ||
      word == "settings") {
    not_available(word);
  }
  if (word == "exit") return false;
  if (word == "help" || word == "-h") {
    std::cout << help_text() << std::flush;
    return false;
  }
  throw Error("Unknown usage '" + word + "' - run without arguments to see options");
}

std::string error_line(const std::exception& error) {
  if (auto* ours = dynamic_cast<const Error*>(&error))
    return "Ran into an error while processing: " + ours->display() + "\n";
  return std::string("Ran into an error while processing: ") + error.what() + "\n";
}

void menu_loop(church::ChurchClient& client) {
  std::vector<std::string> words;
  for (const Command& c : kCommands) words.emplace_back(c.word);
  for (;;) {
    std::size_t choice = prompt::select("Choose an option", words);
    try {
      if (!parse_argument(words[choice], client)) return;
    } catch (const std::exception& e) {
      std::cout << error_line(e) << std::flush;
    }
  }
}

}  // namespace tidewell::shell
