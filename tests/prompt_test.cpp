// The prompts' logic on a scripted console: which keys choose what, the line editing, defaults,
// hidden input, the theme and its plain form, and the terminal left as found on every way out.
// What a real terminal shows is checked by the shell's end-to-end tests.

#include "lib/prompt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interrupt_exit.hpp"
#include "lib/error.hpp"
#include "scripted_console.hpp"
#include "sys/cancel.hpp"

namespace tidewell::prompt {
namespace {

using console::Key;
using console::KeyKind;
using testing::ScriptedConsole;

// Three items give the first, middle and last their own index, so the Select cases can tell
// wrapping at either end from stopping there.
const std::vector<std::string> kItems = {"report", "generate", "exit"};

// Error(message) of `run`, or "" when it throws none.
template <typename Run>
std::string error_of(Run run) {
  // Only an Error is turned into text; an exception of another type passes through and fails the
  // calling test.
  try {
    run();
  } catch (const Error& e) {
    return e.display();
  }
  return "";
}

// Colours back to the theme however a test ends.
struct PlainColours {
  // The colour setting belongs to no console, so it would carry over into later tests without the
  // destructor.
  PlainColours() { set_colour(Colour::Plain); }
  // Sets the theme outright and does not bring back an earlier setting, so an inner guard of two
  // nested ones would end plain drawing for both.
  ~PlainColours() { set_colour(Colour::Themed); }
};

// Nothing is marked at first, so the first Down lands on 0 and the first Up on 2. Four Downs go 0,
// 1, 2, 0; Tab and two Shift-Tabs go 0, 2, 1. In the last case Escape and q also come after Up and
// must leave the mark on 2, or Enter would choose nothing and the keys would run out.
TEST(Select, KeysMarkAndChoose) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::size_t chosen;
  } cases[] = {
      {"Down marks the first", {{KeyKind::Down}, {KeyKind::Enter}}, 0},
      {"Up marks the last", {{KeyKind::Up}, {KeyKind::Enter}}, 2},
      {"Down wraps", {{KeyKind::Down}, {KeyKind::Down}, {KeyKind::Down}, {KeyKind::Down}, {KeyKind::Enter}}, 0},
      {"Up wraps", {{KeyKind::Up}, {KeyKind::Up}, {KeyKind::Up}, {KeyKind::Up}, {KeyKind::Enter}}, 2},
      {"Tab and Shift-Tab", {{KeyKind::Tab}, {KeyKind::BackTab}, {KeyKind::BackTab}, {KeyKind::Enter}}, 1},
      {"j and k", {{KeyKind::Char, "j"}, {KeyKind::Char, "j"}, {KeyKind::Char, "k"}, {KeyKind::Char, " "}}, 0},
      {"Enter, space, Escape and q do nothing while none is marked",
       {{KeyKind::Enter},
        {KeyKind::Char, " "},
        {KeyKind::Escape},
        {KeyKind::Char, "q"},
        {KeyKind::Up},
        {KeyKind::Escape},
        {KeyKind::Char, "q"},
        {KeyKind::Enter}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole terminal;
    // The whole script is queued beforehand, because select reads it on this same thread and
    // returns only once an item is chosen.
    for (const Key& key : c.keys) terminal.press(key);
    EXPECT_EQ(select(terminal, "Choose an option", kItems), c.chosen);
    EXPECT_FALSE(terminal.in_key_mode());
    EXPECT_EQ(terminal.last_cursor(), console::Cursor::Hidden);
    EXPECT_EQ(terminal.output(), "") << "prompts draw on standard error only";
  }
}

TEST(Select, DrawsTheThemeAndLeavesTheAnswerOnThePromptLine) {
  ScriptedConsole terminal;
  terminal.press(KeyKind::Down);
  terminal.press(KeyKind::Enter);
  select(terminal, "Choose", {"a", "b"});
  const std::string drawn = terminal.error();
  // Position 0 pins the very first drawing: return to the line's start, erase to the end of the
  // screen, then the items, both indented as none is marked yet.
  EXPECT_EQ(drawn.find("\r\x1b[J\x1b[1;33m?\x1b[0m \x1b[1mChoose\x1b[0m \x1b[2m\u203a\x1b[0m \r\n  a\r\n  b"), 0u)
      << drawn;
  // The marker and its space take the two columns of the indent, so an item's text stays in place
  // when it is marked.
  EXPECT_NE(drawn.find("\r\n\x1b[1;36m\u276f a\x1b[0m\r\n  b"), std::string::npos) << "the marked item" << drawn;
  const std::string answered = "\x1b[1;32m\u2714\x1b[0m \x1b[1mChoose\x1b[0m \x1b[2m\u00b7\x1b[0m \x1b[36ma\x1b[0m\r\n";
  // Were the drawing shorter than the answer, the unsigned subtraction below would wrap round and
  // substr would throw; the assertion stops the test first.
  ASSERT_GE(drawn.size(), answered.size());
  EXPECT_EQ(drawn.substr(drawn.size() - answered.size()), answered) << drawn;
}

TEST(Select, PlainColoursDrawTheSameTextWithoutStyles) {
  PlainColours plain;
  ScriptedConsole terminal;
  terminal.press(KeyKind::Up);
  terminal.press(KeyKind::Enter);
  select(terminal, "Choose", {"a", "b"});
  const std::string drawn = terminal.error();
  // Every colour sequence ends in "m" and none of the texts here contains that letter, so one
  // search rules them all out. Cursor and erase sequences may still appear.
  EXPECT_EQ(drawn.find("m"), std::string::npos) << "no colour sequence at all: " << drawn;
  EXPECT_NE(drawn.find("? Choose \u203a \r\n  a\r\n\u276f b"), std::string::npos) << drawn;
  const std::string answered = "\u2714 Choose \u00b7 b\r\n";
  ASSERT_GE(drawn.size(), answered.size());
  EXPECT_EQ(drawn.substr(drawn.size() - answered.size()), answered) << drawn;
}

// With "abc", two Lefts put the cursor after "a", so X gives "aXbc". With one Left, Ctrl-U erases
// "ab" and keeps "c". In the accented case Backspace removes the "t" between two two-byte letters;
// stepping by bytes would split one of them.
TEST(TextPrompt, EditsTheLine) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<Key> then;
    std::string answer;
  } cases[] = {
      {"typed", "abc", {}, "abc"},
      {"inserted at the cursor", "abc", {{KeyKind::Left}, {KeyKind::Left}, {KeyKind::Char, "X"}}, "aXbc"},
      {"Home, Delete", "abc", {{KeyKind::Home}, {KeyKind::Delete}}, "bc"},
      {"Backspace before the cursor", "abc", {{KeyKind::Left}, {KeyKind::Backspace}}, "ac"},
      {"Ctrl-U erases up to the cursor", "abc", {{KeyKind::Left}, {KeyKind::KillLine}}, "c"},
      {"End after Home", "abc", {{KeyKind::Home}, {KeyKind::End}, {KeyKind::Char, "d"}}, "abcd"},
      {"Ctrl-D on a non-empty line deletes", "ab", {{KeyKind::Home}, {KeyKind::EndOfInput}}, "b"},
      {"Left and Backspace stop at the start",
       "a",
       {{KeyKind::Left}, {KeyKind::Left}, {KeyKind::Backspace}, {KeyKind::Char, "b"}},
       "ba"},
      {"Right and Delete stop at the end", "a", {{KeyKind::Right}, {KeyKind::Delete}, {KeyKind::Char, "b"}}, "ab"},
      {"characters, not bytes", "\xc3\xa9t\xc3\xa9", {{KeyKind::Left}, {KeyKind::Backspace}}, "\xc3\xa9\xc3\xa9"},
      {"other keys do nothing", "a", {{KeyKind::Up}, {KeyKind::Tab}, {KeyKind::Escape}, {KeyKind::Other}}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole terminal;
    terminal.press_text(c.typed);
    for (const Key& key : c.then) terminal.press(key);
    // Enter is added to every case here, so the table lists only the editing keys.
    terminal.press(KeyKind::Enter);
    EXPECT_EQ(text(terminal, "Name"), c.answer);
    EXPECT_FALSE(terminal.in_key_mode());
    // Unlike the list, which hides the cursor, the text prompt shows it, as it marks where typing
    // goes.
    EXPECT_EQ(terminal.last_cursor(), console::Cursor::Shown);
  }
}

TEST(TextPrompt, AnEmptyAnswerTakesTheDefaultShownBesideThePrompt) {
  ScriptedConsole terminal;
  terminal.press(KeyKind::Enter);
  EXPECT_EQ(text(terminal, "Path", std::string("/srv/cache")), "/srv/cache");
  EXPECT_NE(terminal.error().find("\x1b[2m(/srv/cache)\x1b[0m "), std::string::npos) << terminal.error();

  ScriptedConsole typed;
  typed.press_text("x");
  typed.press(KeyKind::Enter);
  // Typing replaces the default; it does not edit it, or the answer would be "/srv/cachex".
  EXPECT_EQ(text(typed, "Path", std::string("/srv/cache")), "x");

  ScriptedConsole none;
  none.press(KeyKind::Enter);
  // With no default an empty line is itself a valid answer and is not asked for again.
  EXPECT_EQ(text(none, "Path"), "");
}

TEST(TextPrompt, CtrlDOnAnEmptyLineEndsTheInputAndLeavesKeyMode) {
  ScriptedConsole terminal;
  terminal.press_text("a");
  // Leaves the line empty again: what counts for Ctrl-D is what the line holds now, not whether
  // something was typed. On a non-empty line the same key deletes.
  terminal.press(KeyKind::Backspace);
  terminal.press(KeyKind::EndOfInput);
  EXPECT_EQ(error_of([&] { text(terminal, "Name"); }), "end of input");
  EXPECT_FALSE(terminal.in_key_mode());
  // Input that runs out ends it the same way.
  ScriptedConsole ended;
  EXPECT_EQ(error_of([&] { select(ended, "Choose", kItems); }), "end of input");
  EXPECT_FALSE(ended.in_key_mode());
}

TEST(HiddenPrompt, NeverDrawsTheAnswer) {
  ScriptedConsole terminal;
  terminal.press_text("s3cret");
  terminal.press(KeyKind::Left);
  terminal.press(KeyKind::Backspace);
  terminal.press(KeyKind::Enter);
  // Editing works unseen: Left puts the cursor before the "t", and Backspace removes the "e".
  EXPECT_EQ(hidden(terminal, "Password"), "s3crt");
  const std::string drawn = terminal.error();
  // None of these pieces occurs in "Password", so a match could come only from the answer.
  for (const char* part : {"s3", "cr", "t"}) EXPECT_EQ(drawn.find(part), std::string::npos) << part << drawn;
  // Eight asterisks stand for an answer of five characters, so the mask does not give its length
  // away.
  EXPECT_NE(drawn.find("\x1b[36m********\x1b[0m\r\n"), std::string::npos) << drawn;

  ScriptedConsole empty;
  empty.press(KeyKind::Enter);
  EXPECT_EQ(hidden(empty, "Password"), "");
  // An empty answer gets no mask, so it can be told from a given one.
  EXPECT_EQ(empty.error().find("*"), std::string::npos);
}

TEST(Prompts, NeedBothStandardInputAndStandardErrorToBeTerminals) {
  struct Case {
    ScriptedConsole::Setup setup;
    // No value means prompts can be shown. The second case shows that standard output does not
    // matter, the last that standard input is named first when both fail.
    std::optional<std::string> reason;
  } cases[] = {
      {{true, true, true, 80}, std::nullopt},
      {{true, false, true, 80}, std::nullopt},
      {{false, true, true, 80}, "standard input is not a terminal"},
      {{true, true, false, 80}, "standard error is not a terminal"},
      {{false, true, false, 80}, "standard input is not a terminal"},
  };
  for (const Case& c : cases) {
    ScriptedConsole terminal(c.setup);
    EXPECT_EQ(unavailable_reason(terminal), c.reason);
    if (!c.reason) continue;
    terminal.press(KeyKind::Down);
    terminal.press(KeyKind::Enter);
    EXPECT_EQ(error_of([&] { select(terminal, "Choose", kItems); }), "Cannot show the prompt \"Choose\": " + *c.reason);
    EXPECT_EQ(error_of([&] { text(terminal, "Name"); }), "Cannot show the prompt \"Name\": " + *c.reason);
    // The refusal comes before key mode and before any drawing, so a redirected standard error
    // receives no control sequences.
    EXPECT_EQ(terminal.key_mode_entries(), 0);
    EXPECT_EQ(terminal.error(), "");
  }
  ScriptedConsole terminal;
  // An empty list is refused even on a usable terminal, since no key could ever mark an item.
  EXPECT_EQ(error_of([&] { select(terminal, "Choose", {}); }),
            "Cannot show the prompt \"Choose\": there is nothing to choose from");
}

// Wrapping lines: the block is redrawn from its first row, however many rows the last drawing
// took at the width the console had then.
TEST(TextPrompt, RedrawsFromTheFirstRowOfAWrappedLine) {
  ScriptedConsole terminal(ScriptedConsole::Setup{true, true, true, 10});
  terminal.press_text("abcdefghijklmnop");  // with "? Name › " the line takes three rows
  terminal.press(KeyKind::Enter);
  text(terminal, "Name");
  // The last redraw before Enter drew 9 + 16 = 25 columns: three rows, the cursor at the end.
  // Finishing goes two rows up first.
  const std::string drawn = terminal.error();
  // Going up fewer rows would leave remains of the old drawing; going up more would erase lines
  // above the prompt.
  EXPECT_NE(drawn.rfind("\r\x1b[2A\x1b[J"), std::string::npos) << drawn;
}

// EXPECT_EXIT runs the block in a child process, so the interrupt does not end the test program.
// No listener exists here, unlike in the next test.
TEST(Prompts, CtrlCEndsTheProcessByTheInterrupt) {
  EXPECT_EXIT(
      {
        ScriptedConsole terminal;
        terminal.press(KeyKind::Interrupt);
        select(terminal, "Choose", kItems);
      },
      testing::ended_by_interrupt(), "");
}

// While a part of the program listens for the interrupt, Ctrl-C at a prompt asks it to stop
// and the prompt gives up, the terminal put back.
TEST(Prompts, CtrlCAsksAListenerToStop) {
  // Atomic because the listener's callback may run on another thread than the prompt.
  std::atomic<int> asked{0};
  cancel::Listener listener([&] { ++asked; });
  ScriptedConsole terminal;
  terminal.press_text("ab");
  terminal.press(KeyKind::Interrupt);
  EXPECT_EQ(error_of([&] { text(terminal, "Name"); }), "interrupted");
  EXPECT_FALSE(terminal.in_key_mode());
  // The line is ended even when the prompt gives up, so later output starts on a new one.
  EXPECT_EQ(terminal.error().substr(terminal.error().size() - 2), "\r\n");
  // The callback may come after the prompt has already thrown, so this waits up to 1000 times 10
  // ms, about ten seconds, and stops at the first call.
  for (int i = 0; i < 1000 && asked.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(listener.requested());
}

}  // namespace
}  // namespace tidewell::prompt
