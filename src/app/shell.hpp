#pragma once
// The command shell: the dispatcher, the help text, the answer to an unknown word and the
// menu loop, all read from the command table (app/commands.hpp).

#include <exception>
#include <string>
#include <string_view>

#include "app/context.hpp"

namespace tidewell::shell {

// Runs the command named by `word` (matched exactly) in `context`. Returns true when the
// menu should be shown again, false when the run should end. Throws Error when the command
// fails, or "Unknown usage '<word>' - run without arguments to see options" for an unknown
// word. A sign-in the identity provider refuses throws an Error that says so, where the
// password came from and what to do (its causes are the refusal's), and marks the password
// refused: in the menu, the next command that needs the service first asks for the password
// again on the terminal (hidden, twice), offers to keep it and hands it to the client.
bool parse_argument(const std::string& word, Context& context);

// Whether `word` asks for the help text: "help", "-h" or "--help".
bool is_help_word(std::string_view word);

// Whether `word` is one of the command table's words, matched exactly.
bool is_command_word(std::string_view word);

// What is written for a command-line word that is no command: the error line of
// parse_argument's "Unknown usage" error, then a line naming the nearest command word when
// one is at most two edits away ("Did you mean `report`?") and `tidewell help`.
std::string unknown_word_text(const std::string& word);

// The help text: a title line and one line per command, then the options, the settings by
// name, the exit statuses and where the README is; each line ends in "\n".
std::string help_text();

// The help of one command, from its row of the command table: its usage line, its help line,
// what it works on, what follows it in the menu, and where the rest of the help is; each line
// ends in "\n". `word` must be a command word (is_command_word). Throws nothing but
// std::bad_alloc.
std::string command_help_text(std::string_view word);

// Shows the menu, runs the chosen command, shows a failed command's error as
// "Ran into an error while processing: " + display form on standard output, and repeats
// until a command ends the run. Throws Error when the menu cannot be shown or read.
void menu_loop(Context& context);

// "Ran into an error while processing: " + the error's display form + "\n".
std::string error_line(const std::exception& error);

}  // namespace tidewell::shell
