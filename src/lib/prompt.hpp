#pragma once
// Terminal prompts drawn on standard error in one coloured theme (or plain):
// a selection list, a one-line text input with line editing and an optional default, and
// a hidden input, all on a console in key mode (sys/console.hpp). The terminal's mode is
// restored on every way out, Ctrl-C included. Each prompt is given its console; the overloads
// without one use console::standard().

#include <optional>
#include <string>
#include <vector>

#include "sys/console.hpp"

namespace tidewell::prompt {

enum class Colour { Themed, Plain };

// Chooses how later prompts are drawn: in the theme's colours (the default) or plain, as
// under NO_COLOR. Never throws.
void set_colour(Colour colour);

// Why no prompt can be shown now: "standard input is not a terminal" or "standard error is
// not a terminal"; nothing when both are terminals. Never throws.
std::optional<std::string> unavailable_reason(const console::Console& console);
std::optional<std::string> unavailable_reason();

// Shows `prompt` and `items`; no item is marked at first. Down/Tab/j mark the first item,
// then move down (wrapping); Up/Shift-Tab/k mark the last, then move up (wrapping); Enter or
// space choose the marked item and do nothing while none is marked; Escape and q do nothing.
// Afterwards the list is cleared and the prompt line shows the chosen item.
// Returns the index of the chosen item. Throws Error when standard input or standard error
// is not a terminal, or the terminal cannot be read or its input ends. Ctrl-C restores the
// terminal and is an interrupt (cancel::interrupt): it ends the process as an interrupt does
// by default, or, while a cancel::Listener lives, asks it to stop and throws
// Error("interrupted").
std::size_t select(console::Console& console, const std::string& prompt, const std::vector<std::string>& items);
std::size_t select(const std::string& prompt, const std::vector<std::string>& items);

// A one-line text input with line editing (left/right, backspace, delete, home/end, Ctrl-U
// erases up to the cursor); `default_value`, when given, is shown beside the prompt and an
// empty answer returns it. Returns the answer, which may be empty when there is no default.
// Throws Error as select() does, and Error("end of input") on Ctrl-D at an empty line.
std::string text(console::Console& console, const std::string& prompt,
                 const std::optional<std::string>& default_value = std::nullopt);
std::string text(const std::string& prompt, const std::optional<std::string>& default_value = std::nullopt);

// A hidden input: the same editing keys, nothing of the answer is drawn. Returns the answer
// (possibly empty). Throws Error as text() does.
std::string hidden(console::Console& console, const std::string& prompt);
std::string hidden(const std::string& prompt);

}  // namespace tidewell::prompt
