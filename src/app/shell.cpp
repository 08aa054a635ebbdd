#include "app/shell.hpp"

#include <vector>

#include "app/commands.hpp"
#include "app/settings.hpp"
#include "lib/error.hpp"
#include "lib/prompt.hpp"
#include "lib/text.hpp"

namespace tidewell::shell {
namespace {

// The error shown for a refused sign-in: what happened, where the password came from and what
// to do, with the refusal's causes.
Error refused_sign_in(const service::SignInRefused& refused, const Context& context) {
  std::string message =
      refused.message() + ".\nThe password came from " + env::describe(context.password.origin) + ". ";
  if (context.mode == Mode::Menu) {
    message += "The next command that needs the service asks for it again.";
  } else {
    message += env::how_to_change(context.password.origin, context.credentials);
  }
  message += " If the user name is wrong, correct " + std::string(settings::kUsername) + ".";
  return Error(std::move(message), refused.causes());
}

Error unknown_usage(const std::string& word) {
  return Error("Unknown usage '" + word + "' - run without arguments to see options");
}

}  // namespace

bool is_help_word(std::string_view word) { return word == "help" || word == "-h" || word == "--help"; }

std::string help_text() {
  std::string text = "Tidewell - a tool to get and parse a list of referrals from referral manager.\n";
  for (const commands::Command& c : commands::table()) {
    text += "  ";
    text += c.word;
    text += " - ";
    text += c.help;
    text += "\n";
  }
  text += "\nRun without arguments for a menu of these, or with one word to run it once.\n";
  text += "  help, -h, --help - Prints this text; after a command word, that command's help\n";
  text += "  --version - Prints the version\n";
  text +=
      "\nSettings, from the environment or from NAME=value lines in a .env file in the current folder or one "
      "above it:\n";
  text += settings::help_lines();
  text +=
      "\nExit status: 0 done, 1 the command failed, 2 not a command word, 101 start-up failed, 130 interrupted.\n"
      "More in the README: /usr/share/doc/tidewell/README.md when installed from the .deb (share/doc/tidewell\n"
      "under the prefix of `cmake --install`), README.md in the source tree.\n";
  return text;
}

std::string command_help_text(std::string_view word) {
  const commands::Command& c = *commands::find(word);
  std::string text = "Usage: tidewell " + std::string(c.word) + "\n";
  text += "  " + std::string(c.help) + "\n";
  std::vector<std::string> works_on;
  auto needs = [&](commands::Needs need) {
    return (static_cast<unsigned>(c.needs) & static_cast<unsigned>(need)) != 0;
  };
  if (needs(commands::Needs::Service)) works_on.emplace_back("signs in to the referral manager");
  if (needs(commands::Needs::Workspace)) works_on.emplace_back("keeps its files in the working directory");
  if (needs(commands::Needs::Terminal)) works_on.emplace_back("asks on the terminal when it has nothing to go on");
  for (std::size_t i = 0; i < works_on.size(); ++i) {
    text += i == 0 ? "It " : i + 1 == works_on.size() ? " and " : ", ";
    text += works_on[i];
  }
  if (!works_on.empty()) text += ".\n";
  text += c.then == commands::Then::Menu ? "Chosen in the menu, it shows the menu again when it is done.\n"
                                         : "It ends the run, also when chosen in the menu.\n";
  text += "`tidewell help` lists every command, the settings and the exit statuses.\n";
  return text;
}

bool parse_argument(const std::string& word, Context& context) {
  const commands::Command* command = commands::find(word);
  if (!command) throw unknown_usage(word);
  try {
    command->run(context);
    return command->then == commands::Then::Menu;
  } catch (const service::SignInRefused& refused) {
    context.password.refused = true;
    throw refused_sign_in(refused, context);
  }
}

bool is_command_word(std::string_view word) { return commands::find(word) != nullptr; }

std::string unknown_word_text(const std::string& word) {
  std::string text = error_line(unknown_usage(word));
  const commands::Command* nearest = nullptr;
  std::size_t best = 3;  // suggestions are at most two edits away
  for (const commands::Command& c : commands::table()) {
    std::size_t distance = text::edit_distance(word, c.word);
    if (distance < best) {
      best = distance;
      nearest = &c;
    }
  }
  if (nearest) text += "Did you mean `" + std::string(nearest->word) + "`? ";
  return text + "`tidewell help` lists the commands.\n";
}

std::string error_line(const std::exception& error) {
  // An error may quote what the service sent; its control characters are escaped.
  return "Ran into an error while processing: " + text::escape_controls(display(error), text::LineFeeds::Keep) + "\n";
}

void menu_loop(Context& context) {
  context.mode = Mode::Menu;
  std::vector<std::string> words;
  for (const commands::Command& c : commands::table()) words.emplace_back(c.word);
  for (;;) {
    std::size_t choice = prompt::select(context.console, "Choose an option", words);
    try {
      if (!parse_argument(words[choice], context)) return;
    } catch (const std::exception& e) {
      context.console.write(console::Stream::Output, error_line(e));
    }
  }
}

}  // namespace tidewell::shell
