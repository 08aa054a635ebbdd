#pragma once
// The Windows console: the console seam on three handles. On a console, text goes out through
// WriteConsoleW (UTF-8 inside, whatever the console's code page), terminal sequences are
// written as they are where the console takes them (ENABLE_VIRTUAL_TERMINAL_PROCESSING) and
// carried out through the classic console API where it does not; keys come from
// ReadConsoleInputW. On a pipe or a file, bytes go out and come in as they are.
// console::standard() is one on the process's standard handles; tests make others on pipes.
//
// This header names no Windows type: a handle is a void*, as HANDLE is.

#include <cstdint>
#include <memory>
#include <optional>

#include "sys/console.hpp"

namespace tidewell::console {

// One key event of a console's input, with the fields of its KEY_EVENT_RECORD that say which
// key it is.
struct KeyPress {
  bool down = true;               // bKeyDown
  std::uint16_t virtual_key = 0;  // wVirtualKeyCode (VK_...)
  char16_t character = 0;         // uChar.UnicodeChar: 0 for a key that types nothing
  bool ctrl = false;              // either Ctrl key held
  bool alt = false;               // either Alt key held
  bool shift = false;             // Shift held
};

// Turns a console's key events into keys, as the POSIX console turns a terminal's bytes into
// them: the arrows, Home, End, Delete, Enter, Tab and Shift-Tab, Backspace and Escape by their
// key; Ctrl-C as Interrupt, Ctrl-D and Ctrl-Z (Windows's end of input) as EndOfInput, Ctrl-U as
// KillLine, Ctrl-A/E/B/F as Home/End/Left/Right; a typed character as Char, a character beyond
// the Basic Multilingual Plane from its two surrogate events; a control character or key with
// no meaning here as Other.
class KeyDecoder {
 public:
  // The key `press` gives, or nothing: a key released, a modifier on its own, the first half of
  // a surrogate pair. A character typed with Alt and the numeric keypad arrives as Alt's
  // release, and counts. Never throws.
  std::optional<Key> decode(const KeyPress& press);

 private:
  char16_t high_surrogate_ = 0;  // the first half of a pair, waiting for its second
};

class Win32Console final : public Console {
 public:
  using Handle = void*;

  // How terminal sequences written on a console are drawn.
  enum class Sequences {
    AsTheConsoleTakes,  // written as they are where the console has virtual-terminal
                        // processing (turned on here) and draws it right (not Wine's),
                        // carried out otherwise
    CarriedOut,         // always carried out through the classic console API
  };

  // A console on `input`, `output` and `error`, which stay open (and the caller's) while it
  // lives; a line wait's reader of a pipe may read `input` for longer (see line_wait()). Puts
  // the output handles that are consoles into virtual-terminal processing where they have it
  // and Sequences::AsTheConsoleTakes; the destructor puts their modes back. Never throws.
  Win32Console(Handle input, Handle output, Handle error, Sequences sequences = Sequences::AsTheConsoleTakes);
  ~Win32Console() override;
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  void write(Stream stream, std::string_view text) override;
  bool is_terminal(Stream stream) const override;
  std::optional<unsigned> columns() const override;
  // Also: until leave_key_mode(), a console event that ends the process (Ctrl-Break, the
  // console closed, log-off, shut-down) first puts the console's modes back and moves to a new
  // line; Ctrl-Break then ends the process with STATUS_CONTROL_C_EXIT.
  void enter_key_mode(Cursor cursor) override;
  void leave_key_mode() override;
  Key read_key() override;
  // On a console: a ReadConsoleW of one line (echoed and edited by the console), cancelled by
  // CancelSynchronousIo. On a pipe or a file, whose blocked read nothing can cancel: one
  // reader thread per console, which reads a line only when a wait asks for one and is left
  // behind, still reading, when a wait is cancelled; the line it then reads is kept for the
  // next wait. That thread may outlive the console and keeps reading `input` until the line
  // ends (or the input does).
  std::unique_ptr<LineWait> line_wait() override;

  // Puts back what this console changed: key mode, and the output's virtual-terminal
  // processing (what is written afterwards is drawn through the classic console API). The
  // destructor does it; console::standard(), never destroyed, does it at exit. Never throws.
  void restore_modes();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell::console
