/*
 * Reads keys and waits for lines on a POSIX terminal, and writes text to its streams. Key mode
 * switches the terminal to raw input and takes over the fatal signals; leaving it, or such a
 * signal, puts the saved mode back. The state needed for that is global, because a signal handler
 * has no object to ask, so one console at a time can be in key mode. Key reading turns bytes into
 * keys, with one byte of read-ahead to tell a lone Escape from a sequence.
 */
#include "sys/posix/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <utility>

#include "lib/error.hpp"
#include "lib/text.hpp"
#include "sys/posix/signals.hpp"

namespace tidewell::console {
namespace {

// Repeats after partial writes and interruptions. Any other error drops the rest silently, since
// the signal handler uses this too and cannot throw.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// ---------------------------------------------------------------------------------------------
// Key mode, shared with the signal handler so that a signal arriving while the terminal is raw
// still leaves the user's terminal with echo and line editing.

struct termios g_saved_mode;
// Each flag says that restore_mode() has something to undo, and is cleared once that is done, so a
// second call does nothing.
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_cursor_hidden = 0;
volatile sig_atomic_t g_input_fd = 0;
volatile sig_atomic_t g_error_fd = 2;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[std::size(kFatalSignals)];

// Async-signal-safe: only tcsetattr and write.
void restore_mode() {
  if (g_cursor_hidden) {
    static const char show[] = "\x1b[?25h";
    write_all(g_error_fd, show, sizeof show - 1);
    g_cursor_hidden = 0;
  }
  if (g_raw) {
    tcsetattr(g_input_fd, TCSANOW, &g_saved_mode);
    g_raw = 0;
  }
}

// The terminal is restored before the process ends, as nothing after that could do it. The line
// break moves whatever is printed next off the prompt's line.
void on_fatal_signal(int sig) {
  restore_mode();
  static const char nl[] = "\r\n";
  write_all(g_error_fd, nl, sizeof nl - 1);
  signals::end_process_by(sig);
}

void restore_signal_actions() {
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
}

// How long the rest of an escape sequence or of a multi-byte character may take to arrive.
constexpr int kSequenceWaitMs = 50;

// The key a cursor sequence's final byte names, the same after ESC O (SS3) and after ESC [
// (CSI): the arrows, Home and End. Nothing for any other byte.
std::optional<KeyKind> cursor_key(int final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyKind::Up;
    case 'B':
      return KeyKind::Down;
    case 'C':
      return KeyKind::Right;
    case 'D':
      return KeyKind::Left;
    case 'H':
      return KeyKind::Home;
    case 'F':
      return KeyKind::End;
    default:
      return std::nullopt;
  }
}

// The line wait: poll on the input and on a pipe that cancel() writes to.
class PosixLineWait final : public LineWait {
 public:
  // The pipe gives cancel() a way to wake a poll that has no timeout.
  explicit PosixLineWait(int input) : input_(input) {
    if (::pipe2(cancel_, O_CLOEXEC) != 0) throw Error(std::strerror(errno));
  }
  ~PosixLineWait() override {
    ::close(cancel_[0]);
    ::close(cancel_[1]);
  }
  PosixLineWait(const PosixLineWait&) = delete;
  PosixLineWait& operator=(const PosixLineWait&) = delete;

  // Reads one byte at a time so nothing after the line is taken from the input.
  Ended wait() override {
    for (;;) {
      pollfd fds[2] = {{input_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Ended::InputEnded;
      }
      // Checked before the input, so a cancellation wins over bytes that are waiting. Its byte is
      // never read, so a later wait() on this object ends at once too.
      if (fds[1].revents) return Ended::Cancelled;
      if (!fds[0].revents) continue;
      if (fds[0].revents & POLLNVAL) return Ended::InputEnded;
      char c;
      ssize_t r = ::read(input_, &c, 1);
      if (r == 1) {
        if (c == '\n') return Ended::Line;
        continue;
      }
      // These errors mean only that no byte came this time, so it polls again.
      if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return Ended::InputEnded;  // end of input or a read error
    }
  }

  void cancel() override {
    const char one = 1;
    [[maybe_unused]] ssize_t w = ::write(cancel_[1], &one, 1);
  }

 private:
  int input_;
  int cancel_[2];
};

}  // namespace

int PosixConsole::fd(Stream stream) const {
  switch (stream) {
    case Stream::Input:
      return input_;
    case Stream::Output:
      return output_;
    case Stream::Error:
      return error_;
  }
  return error_;
}

void PosixConsole::write(Stream stream, std::string_view text) {
  if (stream != Stream::Input) write_all(fd(stream), text.data(), text.size());
}

bool PosixConsole::is_terminal(Stream stream) const { return ::isatty(fd(stream)) == 1; }

std::optional<unsigned> PosixConsole::columns() const {
  struct winsize ws {};
  // The width is asked of the error stream, where the cursor sequences go too, so redirecting
  // standard output does not matter. A reported width of 0 counts as unknown.
  if (::ioctl(error_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

void PosixConsole::enter_key_mode(Cursor cursor) {
  // What stdio or iostreams still hold goes out before the prompt is drawn.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  struct termios mode;
  if (tcgetattr(input_, &mode) != 0) throw Error(std::strerror(errno));

  g_input_fd = input_;
  g_error_fd = error_;
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // The handlers go in before the mode changes, so a signal in between finds g_raw still 0 and
  // leaves the mode alone.
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &g_old_actions[i]);

  g_saved_mode = mode;
  // Without ICANON bytes arrive before Enter is pressed; without ISIG Ctrl-C arrives as byte 0x03,
  // which read_key() reports as Interrupt, rather than as a signal.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // Set after g_saved_mode is filled and before the switch, so a signal at either moment never
  // restores an unfilled mode or misses a raw terminal.
  g_raw = 1;
  if (tcsetattr(input_, TCSANOW, &mode) != 0) {
    int err = errno;
    restore_mode();
    restore_signal_actions();
    throw Error(std::strerror(err));
  }
  pushed_ = -1;
  if (cursor == Cursor::Hidden) {
    g_cursor_hidden = 1;
    write(Stream::Error, "\x1b[?25l");
  }
}

void PosixConsole::leave_key_mode() {
  // Without this, a call outside key mode would install whatever g_old_actions holds, which may be
  // nothing enter_key_mode() saved.
  if (!g_raw && !g_cursor_hidden) return;
  restore_mode();
  restore_signal_actions();
}

unsigned char PosixConsole::next_byte() {
  if (pushed_ >= 0) return static_cast<unsigned char>(std::exchange(pushed_, -1));
  for (;;) {
    unsigned char b;
    ssize_t n = ::read(input_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw Error("end of input");
    throw Error("Cannot read from the terminal", {std::strerror(errno)});
  }
}

// A held byte counts as having arrived. Both a timeout and a failed poll give -1; at the end of
// input, next_byte() throws instead.
int PosixConsole::byte_within(int ms) {
  if (pushed_ >= 0) return std::exchange(pushed_, -1);
  pollfd pfd{input_, POLLIN, 0};
  int r;
  do r = ::poll(&pfd, 1, ms);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;
  return next_byte();
}

Key PosixConsole::read_key() {
  unsigned char b = next_byte();
  switch (b) {
    case 0x1b:
      return escape();
    case '\r':
    case '\n':
      return {KeyKind::Enter};
    case '\t':
      return {KeyKind::Tab};
    case 0x7f:
    case 0x08:
      return {KeyKind::Backspace};
    case 0x03:
      return {KeyKind::Interrupt};
    case 0x04:
      return {KeyKind::EndOfInput};
    case 0x15:
      return {KeyKind::KillLine};
    case 0x01:
      return {KeyKind::Home};
    case 0x05:
      return {KeyKind::End};
    case 0x02:
      return {KeyKind::Left};
    case 0x06:
      return {KeyKind::Right};
    default:
      break;
  }
  if (b < 0x20) return {KeyKind::Other};
  if (b < 0x80) return {KeyKind::Char, std::string(1, static_cast<char>(b))};
  // The lead byte gives the length of the UTF-8 character: 0xE2 & 0xF0 is 0xE0, so three bytes. A
  // stray continuation byte such as 0x80 gives 0.
  size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0) return {KeyKind::Other};
  std::string ch(1, static_cast<char>(b));
  while (ch.size() < len) {
    int c = byte_within(kSequenceWaitMs);
    if (c < 0) return {KeyKind::Other};
    // Not a continuation byte, so the character is broken off. The byte is kept and starts the
    // next key.
    if ((c & 0xC0) != 0x80) {
      pushed_ = c;
      return {KeyKind::Other};
    }
    ch += static_cast<char>(c);
  }
  char32_t cp;
  // The decoded length must match the lead byte's, and code points from 0x80 to 0x9F are control
  // characters, not text.
  if (text::next_code_point(ch, 0, cp) != len || cp < 0xA0) return {KeyKind::Other};
  return {KeyKind::Char, ch};
}

Key PosixConsole::escape() {
  int c = byte_within(kSequenceWaitMs);
  if (c < 0) return {KeyKind::Escape};
  // If nothing follows in time, the -1 matches no cursor key and the result is Other.
  if (c == 'O') return {cursor_key(byte_within(kSequenceWaitMs)).value_or(KeyKind::Other)};
  if (c != '[') {
    pushed_ = c;  // Escape followed by an ordinary key: both count
    return {KeyKind::Escape};
  }
  std::string params;
  for (;;) {
    int f = byte_within(kSequenceWaitMs);
    if (f < 0) return {KeyKind::Other};
    if (f >= 0x40 && f <= 0x7E) {
      if (std::optional<KeyKind> key = cursor_key(f)) return {*key};
      // atoi stops at the first non-digit, so a modifier is ignored: "3;5" gives 3, which is
      // Delete. Empty parameters give 0, which is Other.
      int first = std::atoi(params.c_str());
      switch (f) {
        case 'Z':
          return {KeyKind::BackTab};
        case '~':
          if (first == 1 || first == 7) return {KeyKind::Home};
          if (first == 4 || first == 8) return {KeyKind::End};
          if (first == 3) return {KeyKind::Delete};
          return {KeyKind::Other};
        default:
          return {KeyKind::Other};
      }
    }
    // Bounds the collected parameters, so a stream without a final byte cannot hold the loop
    // forever.
    if (params.size() > 16) return {KeyKind::Other};
    params += static_cast<char>(f);
  }
}

// The wait reads the descriptor directly and does not see a byte held in pushed_.
std::unique_ptr<LineWait> PosixConsole::line_wait() { return std::make_unique<PosixLineWait>(input_); }

Console& standard() {
  static PosixConsole console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  return console;
}

}  // namespace tidewell::console
