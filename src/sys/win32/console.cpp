#include "sys/win32/console.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/text.hpp"
#include "sys/win32/pool.hpp"
#include "sys/win32/wide.hpp"

namespace tidewell::console {
namespace {

// Wine's console host takes ENABLE_VIRTUAL_TERMINAL_PROCESSING but draws some sequences
// wrongly (erasing below the cursor, erasing a line after a carriage return), where it draws the
// classic console API's calls right: under Wine the sequences are carried out here.
bool virtual_terminal_drawn_wrongly() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool is_console(HANDLE handle) {
  DWORD mode;
  return usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

void write_bytes(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20)), written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

void write_wide(HANDLE handle, const wchar_t* data, size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 16384)), written = 0;
    if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

using ::tidewell::win32::widen;

// How many bytes at the end of `text` begin a UTF-8 character that is not complete yet.
size_t incomplete_tail(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto b = static_cast<unsigned char>(text[text.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

}  // namespace

// What Win32Console::Impl holds is named here rather than in the anonymous namespace, as a
// member of a type with linkage.
namespace win32 {

// ---------------------------------------------------------------------------------------------
// One output stream. On a pipe or a file the bytes go out as they are; on a console as UTF-16,
// its terminal sequences either handed to the console or carried out here.

class OutputStream {
 public:
  OutputStream(HANDLE handle, Win32Console::Sequences sequences) : handle_(handle) {
    DWORD mode;
    console_ = usable(handle) && GetConsoleMode(handle, &mode) != 0;
    if (!console_) return;
    saved_mode_ = mode;
    if (sequences == Win32Console::Sequences::AsTheConsoleTakes && !virtual_terminal_drawn_wrongly() &&
        ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))) {
      virtual_terminal_ = true;
      mode_changed_ = !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle, &info)) base_attributes_ = info.wAttributes;
  }

  // Puts the console's output mode back as it was found; what is written after it is drawn
  // through the classic console API. The caller holds the console's output lock. Never throws.
  void restore() {
    if (mode_changed_) {
      SetConsoleMode(handle_, saved_mode_);
      virtual_terminal_ = false;
    }
    mode_changed_ = false;
  }

  bool is_console() const { return console_; }
  HANDLE handle() const { return handle_; }

  // The caller holds the console's output lock.
  void write(std::string_view text) {
    if (!usable(handle_)) return;
    if (!console_) {
      write_bytes(handle_, text.data(), text.size());
      return;
    }
    if (virtual_terminal_) {
      carry_ += text;
      size_t keep = incomplete_tail(carry_);
      std::wstring wide = widen(std::string_view(carry_).substr(0, carry_.size() - keep));
      carry_.erase(0, carry_.size() - keep);
      write_wide(handle_, wide.data(), wide.size());
      return;
    }
    for (char c : text) take(c);
    flush_text(Flush::KeepIncomplete);
  }

 private:
  enum class State { Text, Escape, Csi };
  enum class Flush { All, KeepIncomplete };

  // The escape-sequence reader, byte by byte; text is collected and written in runs.
  void take(char c) {
    switch (state_) {
      case State::Text:
        if (c == '\x1b') {
          flush_text(Flush::All);
          state_ = State::Escape;
        } else if (c == '\r' || c == '\n' || c == '\b') {
          flush_text(Flush::All);
          settle_wrap();
          wchar_t w = static_cast<wchar_t>(c);
          write_wide(handle_, &w, 1);
        } else {
          text_ += c;
        }
        return;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          state_ = State::Text;  // another escape: not drawn
        }
        return;
      case State::Csi:
        if (c >= 0x40 && c <= 0x7E) {
          state_ = State::Text;
          settle_wrap();
          control(c);
        } else if (params_.size() < 32) {
          params_ += c;
        }
        return;
    }
  }

  void flush_text(Flush flush) {
    size_t keep = flush == Flush::KeepIncomplete ? incomplete_tail(text_) : 0;
    if (text_.size() == keep) return;
    std::wstring wide = widen(std::string_view(text_).substr(0, text_.size() - keep));
    text_.erase(0, text_.size() - keep);
    write_wide(handle_, wide.data(), wide.size());
    // The classic console moves to the next row as soon as the last column is written, where a
    // terminal waits for the next character: remember it, so that a carriage return or a
    // cursor movement starts from where a terminal would be.
    CONSOLE_SCREEN_BUFFER_INFO info;
    wrapped_ = !wide.empty() && GetConsoleScreenBufferInfo(handle_, &info) && info.dwCursorPosition.X == 0 &&
               info.dwCursorPosition.Y > 0;
  }

  // Back to the end of the row just filled, when the console has already moved past it.
  void settle_wrap() {
    if (!wrapped_) return;
    wrapped_ = false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_, &info) || info.dwCursorPosition.X != 0) return;
    COORD at{static_cast<SHORT>(info.dwSize.X - 1), static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
    SetConsoleCursorPosition(handle_, at);
  }

  std::vector<int> numbers() const {
    std::vector<int> out(1, 0);
    for (char c : params_) {
      if (c >= '0' && c <= '9') {
        out.back() = std::min(out.back() * 10 + (c - '0'), 9999);
      } else if (c == ';') {
        out.push_back(0);
      }
    }
    return out;
  }

  // Carries out CSI `params_` `final_byte`: the cursor's movements, erasing, colours and the
  // cursor's visibility; anything else is dropped.
  void control(char final_byte) {
    if (!params_.empty() && params_[0] == '?') {
      if (params_ == "?25" && (final_byte == 'h' || final_byte == 'l')) {
        CONSOLE_CURSOR_INFO cursor;
        if (GetConsoleCursorInfo(handle_, &cursor)) {
          cursor.bVisible = final_byte == 'h';
          SetConsoleCursorInfo(handle_, &cursor);
        }
      }
      return;
    }
    std::vector<int> n = numbers();
    if (final_byte == 'm') return colours(n);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_, &info)) return;
    const COORD at = info.dwCursorPosition;
    const int count = std::max(n[0], 1);
    auto move = [&](int x, int y) {
      x = std::clamp(x, 0, info.dwSize.X - 1);
      y = std::clamp(y, static_cast<int>(info.srWindow.Top), info.dwSize.Y - 1);
      SetConsoleCursorPosition(handle_, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
    };
    auto blank = [&](COORD from, DWORD cells) {
      DWORD done;
      FillConsoleOutputCharacterW(handle_, L' ', cells, from, &done);
      FillConsoleOutputAttribute(handle_, attributes_, cells, from, &done);
    };
    const DWORD width = static_cast<DWORD>(info.dwSize.X);
    switch (final_byte) {
      case 'A':
        return move(at.X, at.Y - count);
      case 'B':
        return move(at.X, at.Y + count);
      case 'C':
        return move(at.X + count, at.Y);
      case 'D':
        return move(at.X - count, at.Y);
      case 'G':
        return move(count - 1, at.Y);
      case 'H':
        return move((n.size() > 1 ? std::max(n[1], 1) : 1) - 1, info.srWindow.Top + count - 1);
      case 'K':
        if (n[0] == 0) return blank(at, width - static_cast<DWORD>(at.X));
        if (n[0] == 1) return blank(COORD{0, at.Y}, static_cast<DWORD>(at.X) + 1);
        return blank(COORD{0, at.Y}, width);
      case 'J': {
        const DWORD below = static_cast<DWORD>(std::max(info.srWindow.Bottom - at.Y, 0)) * width;
        const DWORD above = static_cast<DWORD>(std::max(at.Y - info.srWindow.Top, 0)) * width;
        if (n[0] == 0) return blank(at, width - static_cast<DWORD>(at.X) + below);
        if (n[0] == 1) return blank(COORD{0, info.srWindow.Top}, above + static_cast<DWORD>(at.X) + 1);
        return blank(COORD{0, info.srWindow.Top}, above + width + below);
      }
      default:
        return;
    }
  }

  // Select Graphic Rendition: bold, dim, the eight colours (and their bright forms) in front
  // and behind, and their resets, as the console's attributes.
  void colours(const std::vector<int>& codes) {
    static constexpr WORD kColour[8] = {0,
                                        FOREGROUND_RED,
                                        FOREGROUND_GREEN,
                                        FOREGROUND_RED | FOREGROUND_GREEN,
                                        FOREGROUND_BLUE,
                                        FOREGROUND_RED | FOREGROUND_BLUE,
                                        FOREGROUND_GREEN | FOREGROUND_BLUE,
                                        FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE};
    for (int code : codes) {
      if (code == 0) {
        bold_ = dim_ = bright_ = false;
        foreground_ = background_ = -1;
      } else if (code == 1) {
        bold_ = true;
      } else if (code == 2) {
        dim_ = true;
      } else if (code == 22) {
        bold_ = dim_ = false;
      } else if (code >= 30 && code <= 37) {
        foreground_ = code - 30;
        bright_ = false;
      } else if (code >= 90 && code <= 97) {
        foreground_ = code - 90;
        bright_ = true;
      } else if (code == 39) {
        foreground_ = -1;
      } else if (code >= 40 && code <= 47) {
        background_ = code - 40;
      } else if (code == 49) {
        background_ = -1;
      }
    }
    constexpr WORD kForeground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
    constexpr WORD kBackground = BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY;
    WORD attributes = base_attributes_;
    if (foreground_ >= 0) {
      attributes =
          static_cast<WORD>((attributes & ~kForeground) | kColour[foreground_] | (bright_ ? FOREGROUND_INTENSITY : 0));
    } else if (dim_ && !bold_) {
      attributes = static_cast<WORD>((attributes & ~kForeground) | FOREGROUND_INTENSITY);  // grey
    }
    if (bold_) attributes |= FOREGROUND_INTENSITY;
    if (background_ >= 0) attributes = static_cast<WORD>((attributes & ~kBackground) | (kColour[background_] << 4));
    attributes_ = attributes;
    SetConsoleTextAttribute(handle_, attributes);
  }

  HANDLE handle_;
  bool console_ = false;
  bool virtual_terminal_ = false;
  bool mode_changed_ = false;
  DWORD saved_mode_ = 0;
  std::string carry_;  // the start of a character whose rest is still to come

  // The classic console's drawing state.
  State state_ = State::Text;
  std::string text_, params_;
  bool wrapped_ = false;
  WORD base_attributes_ = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  WORD attributes_ = base_attributes_;
  bool bold_ = false, dim_ = false, bright_ = false;
  int foreground_ = -1, background_ = -1;
};

}  // namespace win32

namespace {

using win32::OutputStream;

// ---------------------------------------------------------------------------------------------
// Key mode, shared with the console event handler, which runs on a thread of its own.

struct KeyModeState {
  std::atomic<bool> active{false};
  HANDLE input = nullptr;
  DWORD saved_input_mode = 0;
  HANDLE error = nullptr;
  bool error_is_console = false;
  bool cursor_hidden = false;
  CONSOLE_CURSOR_INFO saved_cursor{};
};
KeyModeState g_key_mode;

// Puts the input mode and the cursor back; once, from whichever thread gets here first.
void restore_key_mode() {
  if (!g_key_mode.active.exchange(false)) return;
  SetConsoleMode(g_key_mode.input, g_key_mode.saved_input_mode);
  if (g_key_mode.cursor_hidden) SetConsoleCursorInfo(g_key_mode.error, &g_key_mode.saved_cursor);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (!g_key_mode.active.load()) return FALSE;
  // In key mode Ctrl-C is a key. A console that still raises it as an event (Wine's, from a
  // terminal) has it put into the input as the key it is, for read_key().
  if (event == CTRL_C_EVENT) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = TRUE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = 'C';
    record.Event.KeyEvent.uChar.UnicodeChar = 0x03;
    record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    if (WriteConsoleInputW(g_key_mode.input, &record, 1, &written) && written == 1) return TRUE;
  }
  restore_key_mode();
  if (g_key_mode.error_is_console) {
    write_wide(g_key_mode.error, L"\r\n", 2);
  } else {
    write_bytes(g_key_mode.error, "\r\n", 2);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return FALSE;  // the system ends the process
}

void restore_key_mode_at_exit() { restore_key_mode(); }

// ---------------------------------------------------------------------------------------------
// Line waits.

// On a console: ReadConsoleW reads one line, and CancelSynchronousIo ends a read under way.
class ConsoleLineWait final : public LineWait {
 public:
  explicit ConsoleLineWait(HANDLE input) : input_(input) {}
  ~ConsoleLineWait() override {
    if (thread_) CloseHandle(thread_);
  }
  ConsoleLineWait(const ConsoleLineWait&) = delete;
  ConsoleLineWait& operator=(const ConsoleLineWait&) = delete;

  Ended wait() override {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return Ended::Cancelled;
      if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        thread_ = nullptr;
      reading_ = true;
    }
    Ended ended = read_line();
    std::lock_guard lock(mutex_);
    reading_ = false;
    done_.notify_all();
    return cancelled_ ? Ended::Cancelled : ended;
  }

  void cancel() override {
    std::unique_lock lock(mutex_);
    cancelled_ = true;
    // A read may be just about to start: call it off until the wait says it has ended.
    while (reading_) {
      if (thread_) CancelSynchronousIo(thread_);
      done_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

 private:
  Ended read_line() {
    wchar_t buffer[256];
    bool at_line_start = true;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (cancelled_) return Ended::Cancelled;
      }
      DWORD n = 0;
      if (!ReadConsoleW(input_, buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr) || n == 0)
        return Ended::InputEnded;
      // Ctrl-Z first on a line is the console's end of input, as ReadFile takes it.
      if (at_line_start && buffer[0] == 0x1a) return Ended::InputEnded;
      if (std::find(buffer, buffer + n, L'\n') != buffer + n) return Ended::Line;
      at_line_start = false;
    }
  }

  HANDLE input_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool cancelled_ = false;  // under mutex_
  bool reading_ = false;    // under mutex_
  HANDLE thread_ = nullptr;
};

}  // namespace

namespace win32 {

// On a pipe or a file: one reader thread, which reads a line (byte by byte, so that nothing
// after it is taken) each time a wait asks for one. A blocked read of a pipe cannot be called
// off, so a cancelled wait leaves it reading; it holds this state, which lives as long as it.
struct PipeReader {
  explicit PipeReader(HANDLE handle) : input(handle) {}

  HANDLE input;
  std::mutex mutex;
  std::condition_variable changed;
  // Lines asked for, read (up to their '\n') and taken by a wait, under mutex: a line read for
  // a wait that was cancelled meanwhile is kept for the next one.
  std::uint64_t asked = 0, read = 0, taken = 0;
  bool ended = false;    // the input ended or failed before a '\n', under mutex
  bool running = false;  // under mutex

  static void run(const std::shared_ptr<PipeReader>& self) {
    for (;;) {
      {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return self->asked > self->read; });
      }
      bool ended = false;
      for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadFile(self->input, &c, 1, &n, nullptr) || n == 0) {
          ended = true;
          break;
        }
        if (c == '\n') break;
      }
      std::lock_guard lock(self->mutex);
      if (ended) {
        self->ended = true;
      } else {
        ++self->read;
      }
      self->changed.notify_all();
      if (ended) {
        self->running = false;
        return;
      }
    }
  }
};

}  // namespace win32

namespace {

using win32::PipeReader;

class PipeLineWait final : public LineWait {
 public:
  explicit PipeLineWait(std::shared_ptr<PipeReader> reader) : reader_(std::move(reader)) {}

  Ended wait() override {
    PipeReader& r = *reader_;
    std::unique_lock lock(r.mutex);
    if (cancelled_) return Ended::Cancelled;
    if (r.read > r.taken) {
      ++r.taken;
      return Ended::Line;
    }
    if (r.ended) return Ended::InputEnded;
    if (r.asked == r.read) ++r.asked;  // else the line a cancelled wait asked for is this one's
    if (!r.running) {
      try {
        ::tidewell::win32::run_detached([reader = reader_] { PipeReader::run(reader); });
        r.running = true;
      } catch (const std::system_error&) {
        return Ended::InputEnded;  // nothing can read the line: as a read failure
      }
    }
    r.changed.notify_all();
    r.changed.wait(lock, [&] { return cancelled_ || r.read > r.taken || r.ended; });
    if (cancelled_) return Ended::Cancelled;
    if (r.read == r.taken) return Ended::InputEnded;
    ++r.taken;
    return Ended::Line;
  }

  void cancel() override {
    std::lock_guard lock(reader_->mutex);
    cancelled_ = true;
    reader_->changed.notify_all();
  }

 private:
  std::shared_ptr<PipeReader> reader_;
  bool cancelled_ = false;  // under reader_->mutex
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Key decoding.

std::optional<Key> KeyDecoder::decode(const KeyPress& press) {
  char16_t ch = press.character;
  // A character made with Alt and the numeric keypad comes with Alt's release.
  const bool alt_typed = !press.down && press.virtual_key == VK_MENU && ch != 0;
  if (!press.down && !alt_typed) return std::nullopt;
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    high_surrogate_ = ch;
    return std::nullopt;
  }
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    char16_t high = std::exchange(high_surrogate_, 0);
    if (high == 0) return Key{KeyKind::Other};
    std::string utf8;
    text::append_utf8(utf8,
                      0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(ch) - 0xDC00));
    return Key{KeyKind::Char, utf8};
  }
  high_surrogate_ = 0;
  switch (alt_typed ? 0 : press.virtual_key) {
    case VK_UP:
      return Key{KeyKind::Up};
    case VK_DOWN:
      return Key{KeyKind::Down};
    case VK_LEFT:
      return Key{KeyKind::Left};
    case VK_RIGHT:
      return Key{KeyKind::Right};
    case VK_HOME:
      return Key{KeyKind::Home};
    case VK_END:
      return Key{KeyKind::End};
    case VK_DELETE:
      return Key{KeyKind::Delete};
    case VK_RETURN:
      return Key{KeyKind::Enter};
    case VK_TAB:
      return Key{press.shift ? KeyKind::BackTab : KeyKind::Tab};
    case VK_BACK:
      return Key{KeyKind::Backspace};
    case VK_ESCAPE:
      return Key{KeyKind::Escape};
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return std::nullopt;  // a modifier on its own
    default:
      break;
  }
  // Ctrl with a letter: the console gives its control character; where it gives none, it is
  // made from the key.
  if (ch == 0 && press.ctrl && !press.alt && press.virtual_key >= 'A' && press.virtual_key <= 'Z')
    ch = static_cast<char16_t>(press.virtual_key - 'A' + 1);
  switch (ch) {
    case 0:
      return Key{KeyKind::Other};
    case '\r':
    case '\n':
      return Key{KeyKind::Enter};
    case '\t':
      return Key{KeyKind::Tab};
    case 0x7f:
    case 0x08:
      return Key{KeyKind::Backspace};
    case 0x1b:
      return Key{KeyKind::Escape};
    case 0x03:
      return Key{KeyKind::Interrupt};
    case 0x04:
    case 0x1a:
      return Key{KeyKind::EndOfInput};
    case 0x15:
      return Key{KeyKind::KillLine};
    case 0x01:
      return Key{KeyKind::Home};
    case 0x05:
      return Key{KeyKind::End};
    case 0x02:
      return Key{KeyKind::Left};
    case 0x06:
      return Key{KeyKind::Right};
    default:
      break;
  }
  if (ch < 0x20 || (ch >= 0x80 && ch < 0xA0)) return Key{KeyKind::Other};
  std::string utf8;
  text::append_utf8(utf8, ch);
  return Key{KeyKind::Char, utf8};
}

// ---------------------------------------------------------------------------------------------
// The console.

struct Win32Console::Impl {
  Impl(HANDLE in, HANDLE out, HANDLE err, Sequences sequences)
      : input(in), output(out, sequences), error(err, sequences) {}

  HANDLE input;
  OutputStream output, error;
  std::mutex writing;  // one writer at a time, and the drawing state of both streams
  KeyDecoder decoder;
  std::optional<Key> repeated;  // a key held down, still to be given `repeats` more times
  unsigned repeats = 0;
  std::mutex pipe_reader_mutex;
  std::shared_ptr<PipeReader> pipe_reader;  // made by the first line wait on a pipe or a file
};

Win32Console::Win32Console(Handle input, Handle output, Handle error, Sequences sequences)
    : impl_(std::make_unique<Impl>(input, output, error, sequences)) {}

Win32Console::~Win32Console() { restore_modes(); }

void Win32Console::restore_modes() {
  leave_key_mode();
  std::lock_guard lock(impl_->writing);
  impl_->output.restore();
  impl_->error.restore();
}

void Win32Console::write(Stream stream, std::string_view text) {
  if (stream == Stream::Input) return;
  std::lock_guard lock(impl_->writing);
  (stream == Stream::Output ? impl_->output : impl_->error).write(text);
}

bool Win32Console::is_terminal(Stream stream) const {
  switch (stream) {
    case Stream::Input:
      return is_console(impl_->input);
    case Stream::Output:
      return impl_->output.is_console();
    case Stream::Error:
      return impl_->error.is_console();
  }
  return false;
}

std::optional<unsigned> Win32Console::columns() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!usable(impl_->error.handle()) || !GetConsoleScreenBufferInfo(impl_->error.handle(), &info)) return std::nullopt;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return static_cast<unsigned>(width);
}

void Win32Console::enter_key_mode(Cursor cursor) {
  // What stdio or iostreams still hold goes out before the prompt is drawn.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  DWORD mode;
  if (!usable(impl_->input) || !GetConsoleMode(impl_->input, &mode))
    throw Error(::tidewell::win32::error_text(GetLastError()));
  if (g_key_mode.active.load()) return;  // key mode does not nest

  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(restore_key_mode_at_exit); });
  g_key_mode.input = impl_->input;
  g_key_mode.saved_input_mode = mode;
  g_key_mode.error = impl_->error.handle();
  g_key_mode.error_is_console = impl_->error.is_console();
  g_key_mode.cursor_hidden = false;
  g_key_mode.active.store(true);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                         ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (!SetConsoleMode(impl_->input, raw)) {
    DWORD err = GetLastError();
    restore_key_mode();
    SetConsoleCtrlHandler(on_console_event, FALSE);
    throw Error(::tidewell::win32::error_text(err));
  }
  impl_->repeated.reset();
  impl_->repeats = 0;
  if (cursor == Cursor::Hidden && impl_->error.is_console() &&
      GetConsoleCursorInfo(impl_->error.handle(), &g_key_mode.saved_cursor)) {
    CONSOLE_CURSOR_INFO hidden = g_key_mode.saved_cursor;
    hidden.bVisible = FALSE;
    g_key_mode.cursor_hidden = SetConsoleCursorInfo(impl_->error.handle(), &hidden) != 0;
  }
}

void Win32Console::leave_key_mode() {
  if (!g_key_mode.active.load() || g_key_mode.input != impl_->input) return;
  restore_key_mode();
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

Key Win32Console::read_key() {
  if (impl_->repeats > 0) {
    --impl_->repeats;
    return *impl_->repeated;
  }
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(impl_->input, &record, 1, &n))
      throw Error("Cannot read from the terminal", {::tidewell::win32::error_text(GetLastError())});
    if (n == 0 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    KeyPress press;
    press.down = event.bKeyDown != 0;
    press.virtual_key = event.wVirtualKeyCode;
    press.character = static_cast<char16_t>(event.uChar.UnicodeChar);
    press.ctrl = (event.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    press.alt = (event.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    press.shift = (event.dwControlKeyState & SHIFT_PRESSED) != 0;
    std::optional<Key> key = impl_->decoder.decode(press);
    if (!key) continue;
    if (press.down && event.wRepeatCount > 1) {
      impl_->repeated = key;
      impl_->repeats = event.wRepeatCount - 1u;
    }
    return *key;
  }
}

std::unique_ptr<LineWait> Win32Console::line_wait() {
  if (is_console(impl_->input)) return std::make_unique<ConsoleLineWait>(impl_->input);
  std::lock_guard lock(impl_->pipe_reader_mutex);
  if (!impl_->pipe_reader) impl_->pipe_reader = std::make_shared<PipeReader>(impl_->input);
  return std::make_unique<PipeLineWait>(impl_->pipe_reader);
}

namespace {

Win32Console* g_standard = nullptr;

void restore_standard_at_exit() {
  // The console itself is never destroyed: a log line written while the process ends still
  // finds it.
  if (g_standard) g_standard->restore_modes();
}

}  // namespace

Console& standard() {
  static Win32Console* console = [] {
    g_standard = new Win32Console(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                  GetStdHandle(STD_ERROR_HANDLE));
    std::atexit(restore_standard_at_exit);
    return g_standard;
  }();
  return *console;
}

}  // namespace tidewell::console
