#pragma once
// The command table: one row per command word, with its help line, what it works on, what
// follows it and the function that runs it. The help text, the menu, the suggestion for an
// unknown word, is_command_word and the dispatcher all read it, so a new command is one row
// and one function.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/context.hpp"

namespace tidewell::commands {

// What a command works on besides its context's clock: a set of these, joined with |. The
// start-up readies all of them before any word runs; a row's needs say which its command uses.
enum class Needs : unsigned {
  Nothing = 0,
  Service = 1u << 0,    // the referral manager, through the client (a sign-in)
  Workspace = 1u << 1,  // the working directory's files
  Terminal = 1u << 2,   // prompts: it asks when it has nothing to go on
};

constexpr Needs operator|(Needs a, Needs b) {
  return static_cast<Needs>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// What follows a command that ended well: the menu again (when it was chosen there), or the
// end of the run.
enum class Then { Menu, End };

struct Command {
  std::string_view word;  // matched exactly
  std::string_view help;  // its line in the help text, after "  <word> - "
  Needs needs;
  Then then;
  // Runs the command; throws Error when it fails (the dispatcher turns a refused sign-in
  // into its guidance).
  void (*run)(shell::Context& context);
};

// The rows in the order of the help text and the menu. Never throws.
std::span<const Command> table();

// The row of `word` (matched exactly); nullptr when it is no command word. Never throws.
const Command* find(std::string_view word);

// The averages as the `average` command prints them: "<zone>: <minutes>\n" per zone, in byte
// order of the zone names, so the same on every run; each name with its control characters
// escaped (text::escape_controls), as it is service text. Throws nothing but std::bad_alloc.
std::string average_lines(const std::unordered_map<std::string, std::uint64_t>& averages);

}  // namespace tidewell::commands
