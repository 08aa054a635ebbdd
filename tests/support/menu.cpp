/*
 * Both helpers type keys only after finding their place, and use the screen to confirm what the
 * program did with them.
 */
#include "menu.hpp"

#include <string>

#include "app/commands.hpp"

namespace tidewell::testing {

std::size_t menu_size() { return commands::table().size(); }

::testing::AssertionResult choose_from_menu(PtyProcess& p, std::string_view word, std::chrono::milliseconds deadline) {
  const auto rows = commands::table();
  std::size_t presses = 0;
  while (presses < rows.size() && rows[presses].word != word) ++presses;
  if (presses == rows.size()) return ::testing::AssertionFailure() << "no menu item " << word;
  // One press more than the index, since the first press marks the first item: the item at index 2
  // takes three.
  for (std::size_t i = 0; i <= presses; ++i) p.type(keys::kDown);
  const std::string marked = "\u276f " + std::string(word);
  if (!p.wait_until([&](const Screen& screen) { return screen.shows(marked); }, deadline))
    return ::testing::AssertionFailure() << "the menu never marked " << word << ":\n" << p.screen().text();
  p.type(keys::kEnter);
  return ::testing::AssertionSuccess();
}

void answer_prompt(PtyProcess& p, const std::string& question, std::string_view keys) {
  ASSERT_TRUE(p.wait_for_screen("? " + question)) << shown(p);
  const std::string answered = "\u2714 " + question.substr(0, question.find(" \u203a"));
  // Counted before typing, because an earlier answer to the same question may still be on the
  // screen.
  const std::size_t before = p.screen().times_shown(answered);
  p.type(keys);
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen(answered, before + 1)) << shown(p);
}

}  // namespace tidewell::testing
