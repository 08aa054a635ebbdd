#pragma once
// Drives the program's menu in a pseudo-terminal by the items' labels (the item's place comes
// from the command table, so a new command moves no test's key presses), and answers its
// prompts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pty.hpp"

namespace tidewell::testing {

// The number of items in the menu.
std::size_t menu_size();

// Marks the menu item `word` with Down presses (the first press marks the first item) and
// chooses it with Enter, once the marked item shows `word`. Call it once the menu is drawn
// ("Choose an option" awaited). Fails when `word` is no menu item or the marked item does not
// show within `deadline`.
::testing::AssertionResult choose_from_menu(PtyProcess& p, std::string_view word,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Waits for the prompt `question` on the screen ("? " and the question; what follows it there,
// such as " \u203a (default)", may be given too), types `keys` and Enter, and waits until the
// screen shows it answered once more than before ("\u2714 " and the question up to " \u203a").
// A wait that fails fails the test (a fatal failure in this function, showing the screen).
void answer_prompt(PtyProcess& p, const std::string& question, std::string_view keys);

}  // namespace tidewell::testing
