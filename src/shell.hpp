#pragma once
// The command shell: the command table, the dispatcher, the help text and the menu loop.

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "service/church.hpp"
#include "velloc/config.hpp"
#include "workspace.hpp"

namespace tidewell::shell {

// What the commands work on. The client, the working directory and the clock must outlive
// the context.
struct Context {
  service::ChurchClient& client;
  const workspace::Workspace& work;
  const clock::Clock& clock;
  // The bridge configuration found at start-up; `settings` replaces it.
  std::optional<velloc::config::Config> velloc_config;
};

// Runs the command named by `word` (matched exactly) in `context`. Returns true when the
// menu should be shown again, false when the run should end. Throws Error when the command
// fails, or "Unknown usage '<word>' - run without arguments to see options" for an unknown word.
bool parse_argument(const std::string& word, Context& context);

// Whether `word` asks for the help text: "help", "-h" or "--help".
bool is_help_word(std::string_view word);

// The help text: a title line and one line per command, each ending in "\n".
std::string help_text();

// Shows the menu, runs the chosen command, shows a failed command's error as
// "Ran into an error while processing: " + display form on standard output, and repeats
// until a command ends the run. Throws Error when the menu cannot be shown or read.
void menu_loop(Context& context);

// "Ran into an error while processing: " + the error's display form + "\n".
std::string error_line(const std::exception& error);

}  // namespace tidewell::shell
