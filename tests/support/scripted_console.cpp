/*
 * Feeds scripted input along two separate paths: keys wait in a queue that read_key() empties from
 * the front, while typed bytes collect in a buffer that line waits consume. The buffer, the
 * captured output and the width share one mutex, and one condition variable wakes the waits when
 * bytes arrive, the input ends or a wait is cancelled. The key queue and the key mode are outside
 * that mutex. A key can be read only between entering and leaving key mode.
 */
#include "scripted_console.hpp"

#include "lib/error.hpp"
#include "lib/text.hpp"

namespace tidewell::testing {

using console::Key;
using console::KeyKind;
using console::Stream;

// A line wait on the typed input: takes bytes up to and including one '\n'.
class ScriptedConsole::Wait final : public console::LineWait {
 public:
  explicit Wait(ScriptedConsole& console) : console_(console) {}

  Ended wait() override {
    std::unique_lock lock(console_.mutex_);
    for (;;) {
      // Checked before the input, so a cancelled wait leaves a line that is already there for the
      // next wait.
      if (cancelled_) return Ended::Cancelled;
      std::string& input = console_.input_;
      auto newline = input.find('\n');
      if (newline != std::string::npos) {
        // With "ab\ncd" typed, newline is 2 and three bytes go, leaving "cd" for the next wait.
        input.erase(0, newline + 1);
        return Ended::Line;
      }
      // Reached only when no whole line is left, so lines typed before end_input() are still
      // delivered one by one. An unfinished last line is dropped.
      if (console_.input_ended_) {
        input.clear();
        return Ended::InputEnded;
      }
      // Gives up the mutex while asleep, so type() can get in. The loop looks again after waking,
      // since another wait may have taken the line.
      console_.changed_.wait(lock);
    }
  }

  void cancel() override {
    std::lock_guard lock(console_.mutex_);
    cancelled_ = true;
    // Wakes every wait, because they share the condition variable and a single wake-up could go to
    // one that was not cancelled.
    console_.changed_.notify_all();
  }

 private:
  ScriptedConsole& console_;
  bool cancelled_ = false;  // under console_.mutex_
};

void ScriptedConsole::press(Key key) { keys_.push_back(std::move(key)); }

void ScriptedConsole::press_text(const std::string& utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    std::size_t len = text::next_code_point(utf8, i, cp);
    // A length of 0 would keep the loop at the same place for ever, so the byte there becomes a
    // key of its own.
    if (len == 0) len = 1;
    press(Key{KeyKind::Char, utf8.substr(i, len)});
    i += len;
  }
}

void ScriptedConsole::type(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  input_ += bytes;
  changed_.notify_all();
}

void ScriptedConsole::end_input() {
  std::lock_guard lock(mutex_);
  input_ended_ = true;
  changed_.notify_all();
}

std::string ScriptedConsole::unread_input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

std::string ScriptedConsole::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string ScriptedConsole::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void ScriptedConsole::set_columns(std::optional<unsigned> columns) {
  std::lock_guard lock(mutex_);
  setup_.columns = columns;
}

void ScriptedConsole::write(Stream stream, std::string_view text) {
  if (stream == Stream::Input) return;
  std::lock_guard lock(mutex_);
  (stream == Stream::Output ? output_ : error_).append(text);
}

// Reads setup_ without the mutex: only the width changes after construction.
bool ScriptedConsole::is_terminal(Stream stream) const {
  switch (stream) {
    case Stream::Input:
      return setup_.input_terminal;
    case Stream::Output:
      return setup_.output_terminal;
    case Stream::Error:
      return setup_.error_terminal;
  }
  return false;
}

std::optional<unsigned> ScriptedConsole::columns() const {
  std::lock_guard lock(mutex_);
  return setup_.columns;
}

void ScriptedConsole::enter_key_mode(console::Cursor cursor) {
  // Entering must be paired with leaving, so a second entry without one throws; leaving has no
  // such check and may be repeated.
  if (key_mode_) throw Error("key mode entered twice");
  key_mode_ = true;
  last_cursor_ = cursor;
  ++key_mode_entries_;
}

void ScriptedConsole::leave_key_mode() { key_mode_ = false; }

Key ScriptedConsole::read_key() {
  if (!key_mode_) throw Error("a key read outside key mode");
  if (keys_.empty()) throw Error("end of input");
  Key key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// The wait keeps a reference to this console and must not outlive it.
std::unique_ptr<console::LineWait> ScriptedConsole::line_wait() { return std::make_unique<Wait>(*this); }

}  // namespace tidewell::testing
