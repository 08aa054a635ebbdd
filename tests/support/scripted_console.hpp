#pragma once
// A console for unit tests: keys and input typed by the test (from any thread), what is
// written captured per stream, and a chosen width and terminal-ness per stream. Key mode is
// tracked so a test can see that a prompt left the terminal as it found it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/console.hpp"

namespace tidewell::testing {

class ScriptedConsole final : public console::Console {
 public:
  struct Setup {
    bool input_terminal = true;
    bool output_terminal = true;
    bool error_terminal = true;
    std::optional<unsigned> columns = std::nullopt;  // nothing: the console gives no width
  };

  ScriptedConsole() : ScriptedConsole(Setup{}) {}
  explicit ScriptedConsole(Setup setup) : setup_(setup) {}

  // Keys for read_key(), in order; each character of press_text() is one KeyKind::Char key.
  // Once they run out, read_key() throws Error("end of input").
  void press(console::Key key);
  void press(console::KeyKind kind) { press(console::Key{kind}); }
  void press_text(const std::string& utf8);

  // Bytes for a line wait, as typed on standard input. Thread-safe; wakes a waiting wait.
  void type(const std::string& bytes);
  // Ends the input: a line wait returns as if a line had come. Thread-safe.
  void end_input();
  // What no line wait has taken. Thread-safe.
  std::string unread_input() const;

  // What was written on standard output and on standard error. Thread-safe.
  std::string output() const;
  std::string error() const;

  // Changes the width given from now on (a resized terminal). Thread-safe.
  void set_columns(std::optional<unsigned> columns);

  bool in_key_mode() const { return key_mode_; }
  // The cursor of the last enter_key_mode().
  console::Cursor last_cursor() const { return last_cursor_; }
  int key_mode_entries() const { return key_mode_entries_; }

  void write(console::Stream stream, std::string_view text) override;
  bool is_terminal(console::Stream stream) const override;
  std::optional<unsigned> columns() const override;
  void enter_key_mode(console::Cursor cursor) override;
  void leave_key_mode() override;
  console::Key read_key() override;
  std::unique_ptr<console::LineWait> line_wait() override;

 private:
  class Wait;

  Setup setup_;
  std::deque<console::Key> keys_;
  bool key_mode_ = false;
  console::Cursor last_cursor_ = console::Cursor::Shown;
  int key_mode_entries_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string input_;           // under mutex_
  bool input_ended_ = false;    // under mutex_
  std::string output_, error_;  // under mutex_
};

}  // namespace tidewell::testing
