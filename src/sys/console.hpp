#pragma once
// The console: the program's one way to the terminal. Results are written on standard output;
// prompts, the progress bar and log lines on standard error. Input comes from standard input,
// either key by key (the prompts, in key mode) or as one line (the bridge's stop line). The
// portable code above it (prompts, progress bar, log) decides what is drawn; a console only
// moves bytes and keys and says what each stream is.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::console {

enum class Stream { Input, Output, Error };

// Whether the cursor is hidden while key mode lasts.
enum class Cursor { Shown, Hidden };

// A key read in key mode. Ctrl-A/E/B/F read as Home/End/Left/Right, Ctrl-U as KillLine,
// Ctrl-C as Interrupt (it raises no signal in key mode), Ctrl-D as EndOfInput.
enum class KeyKind {
  Char,
  Enter,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Delete,
  Backspace,
  Escape,
  Interrupt,
  EndOfInput,
  KillLine,
  Other,
};

struct Key {
  KeyKind kind = KeyKind::Other;
  std::string text{};  // the UTF-8 character of KeyKind::Char, else empty

  bool operator==(const Key&) const = default;
};

// One wait for a line on standard input that another thread may call off.
class LineWait {
 public:
  // Line: a line was read. InputEnded: the input ended (or could not be read) before a line
  // break. Cancelled: cancel() was called.
  enum class Ended { Line, InputEnded, Cancelled };

  virtual ~LineWait() = default;
  // Blocks until a line has been read up to and including its '\n' (nothing after it is taken
  // from the input), the input ends or fails, or cancel() was called, before or during the
  // wait. Call it at most once. Never throws.
  virtual Ended wait() = 0;
  // Makes wait() return Ended::Cancelled, at once when it is waiting. Thread-safe; never throws.
  virtual void cancel() = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Writes `text` on `stream` (Output or Error; nothing is written on Input) at once,
  // unbuffered. A stream that cannot be written (closed, full) loses the text: the program
  // goes on. Thread-safe; never throws.
  virtual void write(Stream stream, std::string_view text) = 0;

  // Whether `stream` is a terminal. Never throws.
  virtual bool is_terminal(Stream stream) const = 0;

  // The width in columns of the terminal on standard error, asked anew at each call so that a
  // resized terminal is followed; nothing when it is no terminal or gives no width. Never throws.
  virtual std::optional<unsigned> columns() const = 0;

  // Key mode: standard input read key by key, without echo, line editing or signal keys.
  // Throws Error (its message the system's reason) when the mode cannot be set; the caller
  // checks is_terminal() first. Until leave_key_mode(), a fatal signal (interrupt, hang-up,
  // termination, quit) puts the terminal back, moves to a new line and ends the process by
  // that signal. Key mode does not nest.
  virtual void enter_key_mode(Cursor cursor) = 0;
  // Puts the terminal back as enter_key_mode() found it (the cursor shown). Does nothing when
  // not in key mode. Never throws.
  virtual void leave_key_mode() = 0;
  // The next key in key mode. Throws Error("end of input") when the input has ended, and
  // Error("Cannot read from the terminal", {reason}) when it cannot be read.
  virtual Key read_key() = 0;

  // A wait for one line on standard input, for a thread that must be able to give up waiting.
  // The console must outlive it. Throws Error when the wait cannot be set up.
  virtual std::unique_ptr<LineWait> line_wait() = 0;
};

// The process's console, on its standard input, output and error. Lives until the process
// ends. Thread-safe.
Console& standard();

}  // namespace tidewell::console
