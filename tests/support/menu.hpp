#pragma once
// Drives the program's menu in a pseudo-terminal by the items' labels: the item's place
// comes from the command table, so a new command moves no test's key presses.

#include <gtest/gtest.h>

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

}  // namespace tidewell::testing
