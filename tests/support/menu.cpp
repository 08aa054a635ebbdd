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
  for (std::size_t i = 0; i <= presses; ++i) p.write(keys::kDown);
  if (!p.wait_for("\u276f " + std::string(word), deadline))
    return ::testing::AssertionFailure() << "the menu never marked " << word << ":\n" << p.output();
  p.write(keys::kEnter);
  return ::testing::AssertionSuccess();
}

}  // namespace tidewell::testing
