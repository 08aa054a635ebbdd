#include "sys/prompt.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>

#include "lib/error.hpp"
#include "sys/signals.hpp"
#include "lib/text.hpp"

namespace tidewell::prompt {
namespace {

// ---------------------------------------------------------------------------------------------
// Terminal mode, shared with the signal handler so that a signal arriving while the terminal
// is raw still leaves the user's terminal with echo and line editing.

struct termios g_saved_mode;
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_cursor_hidden = 0;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[std::size(kFatalSignals)];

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

// Async-signal-safe: only tcsetattr and write.
void restore_mode() {
  if (g_cursor_hidden) {
    static const char show[] = "\x1b[?25h";
    write_all(STDERR_FILENO, show, sizeof show - 1);
    g_cursor_hidden = 0;
  }
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_raw = 0;
  }
}

void on_fatal_signal(int sig) {
  restore_mode();
  static const char nl[] = "\r\n";
  write_all(STDERR_FILENO, nl, sizeof nl - 1);
  signals::end_process_by(sig);
}

std::atomic<bool> g_colour{true};

bool colour_enabled() { return g_colour.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// UTF-8 text and its width on the terminal.

// Decodes the code point starting at s[i]; returns its byte length (0 when invalid).
size_t decode(const std::string& s, size_t i, char32_t& cp) { return text::next_code_point(s, i, cp); }

int code_point_width(char32_t cp) {
  if ((cp >= 0x300 && cp <= 0x36F) || cp == 0x200B || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

// Text made safe to draw: invalid bytes and control characters become U+FFFD.
std::string printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0 || text::is_control(cp)) {
      out += "\xEF\xBF\xBD";
      i += len ? len : 1;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

// Width in columns of printable text.
size_t width(const std::string& s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decode(s, i, cp);
    if (len == 0) {
      ++w;
      ++i;
      continue;
    }
    w += static_cast<size_t>(code_point_width(cp));
    i += len;
  }
  return w;
}

// A line to draw: the text with its colours, and its width without them.
struct Line {
  std::string styled;
  size_t width = 0;

  Line& add(const std::string& text, const char* sgr = nullptr) {
    std::string shown = printable(text);
    width += prompt::width(shown);
    if (sgr && colour_enabled()) {
      styled += "\x1b[";
      styled += sgr;
      styled += "m" + shown + "\x1b[0m";
    } else {
      styled += shown;
    }
    return *this;
  }
};

// Theme: question mark, prompt in bold, a dim separator; the marked item in cyan; a green
// tick in front of a finished prompt with the answer in cyan.
Line question_line(const std::string& prompt) {
  Line line;
  line.add("?", "1;33").add(" ").add(prompt, "1").add(" ").add("\u203a", "2").add(" ");
  return line;
}

Line answered_line(const std::string& prompt, const std::string& answer) {
  Line line;
  line.add("\u2714", "1;32").add(" ").add(prompt, "1").add(" ").add("\u00b7", "2").add(" ").add(answer, "36");
  return line;
}

std::string csi(size_t n, char final_byte) { return "\x1b[" + std::to_string(n) + final_byte; }

// ---------------------------------------------------------------------------------------------
// Keys.

enum class KeyKind {
  Char, Enter, Tab, BackTab, Up, Down, Left, Right, Home, End, Delete, Backspace,
  Escape, Interrupt, EndOfInput, KillLine, Other,
};

struct Key {
  KeyKind kind;
  std::string text;  // the UTF-8 character for KeyKind::Char
};

// How long the rest of an escape sequence or of a multi-byte character may take to arrive.
constexpr int kSequenceWaitMs = 50;

// The terminal while one prompt runs: raw input on standard input, output on standard error.
class Terminal {
 public:
  explicit Terminal(const std::string& prompt) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::optional<std::string> reason = unavailable_reason())
      throw Error("Cannot show the prompt \"" + prompt + "\": " + *reason);
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
      throw Error("Cannot show the prompt \"" + prompt + "\"", {std::strerror(errno)});

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
      sigaction(kFatalSignals[i], &action, &g_old_actions[i]);

    g_saved_mode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    g_raw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
      int err = errno;
      leave();
      throw Error("Cannot show the prompt \"" + prompt + "\"", {std::strerror(err)});
    }
  }

  ~Terminal() { leave(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void write(const std::string& s) { write_all(STDERR_FILENO, s.data(), s.size()); }

  void hide_cursor() {
    g_cursor_hidden = 1;
    write("\x1b[?25l");
  }

  size_t columns() const {
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
  }

  // Ctrl-C: put the terminal back and end the process the way an interrupt does by default.
  [[noreturn]] void interrupt() {
    write("\r\n");
    leave();
    signals::end_process_by(SIGINT);
  }

  Key read_key() {
    unsigned char b = next_byte();
    switch (b) {
      case 0x1b: return escape();
      case '\r':
      case '\n': return {KeyKind::Enter, {}};
      case '\t': return {KeyKind::Tab, {}};
      case 0x7f:
      case 0x08: return {KeyKind::Backspace, {}};
      case 0x03: return {KeyKind::Interrupt, {}};
      case 0x04: return {KeyKind::EndOfInput, {}};
      case 0x15: return {KeyKind::KillLine, {}};
      case 0x01: return {KeyKind::Home, {}};
      case 0x05: return {KeyKind::End, {}};
      case 0x02: return {KeyKind::Left, {}};
      case 0x06: return {KeyKind::Right, {}};
      default: break;
    }
    if (b < 0x20) return {KeyKind::Other, {}};
    if (b < 0x80) return {KeyKind::Char, std::string(1, static_cast<char>(b))};
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) return {KeyKind::Other, {}};
    std::string ch(1, static_cast<char>(b));
    while (ch.size() < len) {
      int c = byte_within(kSequenceWaitMs);
      if (c < 0) return {KeyKind::Other, {}};
      if ((c & 0xC0) != 0x80) {
        pushed_ = c;
        return {KeyKind::Other, {}};
      }
      ch += static_cast<char>(c);
    }
    char32_t cp;
    if (decode(ch, 0, cp) != len || cp < 0xA0) return {KeyKind::Other, {}};
    return {KeyKind::Char, ch};
  }

 private:
  void leave() {
    restore_mode();
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
  }

  // Blocks for the next byte. Throws Error when the input has ended or cannot be read.
  unsigned char next_byte() {
    if (pushed_ >= 0) {
      int b = pushed_;
      pushed_ = -1;
      return static_cast<unsigned char>(b);
    }
    for (;;) {
      unsigned char b;
      ssize_t n = ::read(STDIN_FILENO, &b, 1);
      if (n == 1) return b;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) throw Error("end of input");
      throw Error("Cannot read from the terminal", {std::strerror(errno)});
    }
  }

  // The next byte if one arrives within `ms` milliseconds, else -1.
  int byte_within(int ms) {
    if (pushed_ >= 0) return std::exchange(pushed_, -1);
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&pfd, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
    return next_byte();
  }

  Key escape() {
    int c = byte_within(kSequenceWaitMs);
    if (c < 0) return {KeyKind::Escape, {}};
    if (c == 'O') {
      int f = byte_within(kSequenceWaitMs);
      switch (f) {
        case 'A': return {KeyKind::Up, {}};
        case 'B': return {KeyKind::Down, {}};
        case 'C': return {KeyKind::Right, {}};
        case 'D': return {KeyKind::Left, {}};
        case 'H': return {KeyKind::Home, {}};
        case 'F': return {KeyKind::End, {}};
        default: return {KeyKind::Other, {}};
      }
    }
    if (c != '[') {
      pushed_ = c;  // Escape followed by an ordinary key: both count
      return {KeyKind::Escape, {}};
    }
    std::string params;
    for (;;) {
      int f = byte_within(kSequenceWaitMs);
      if (f < 0) return {KeyKind::Other, {}};
      if (f >= 0x40 && f <= 0x7E) {
        int first = std::atoi(params.c_str());
        switch (f) {
          case 'A': return {KeyKind::Up, {}};
          case 'B': return {KeyKind::Down, {}};
          case 'C': return {KeyKind::Right, {}};
          case 'D': return {KeyKind::Left, {}};
          case 'H': return {KeyKind::Home, {}};
          case 'F': return {KeyKind::End, {}};
          case 'Z': return {KeyKind::BackTab, {}};
          case '~':
            if (first == 1 || first == 7) return {KeyKind::Home, {}};
            if (first == 4 || first == 8) return {KeyKind::End, {}};
            if (first == 3) return {KeyKind::Delete, {}};
            return {KeyKind::Other, {}};
          default: return {KeyKind::Other, {}};
        }
      }
      if (params.size() > 16) return {KeyKind::Other, {}};
      params += static_cast<char>(f);
    }
  }

  int pushed_ = -1;
};

// Draws a block of lines below the prompt's first row and redraws it in place.
class Block {
 public:
  explicit Block(Terminal& term) : term_(term) {}

  // Replaces what was drawn with `lines`; the cursor ends on `cursor_at` columns into the
  // first line (or at the end of the last line when absent).
  void draw(const std::vector<Line>& lines, std::optional<size_t> cursor_at = std::nullopt) {
    size_t cols = term_.columns();
    std::string out = "\r";
    if (cursor_row_ > 0) out += csi(cursor_row_, 'A');
    out += "\x1b[J";
    size_t rows = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += lines[i].styled;
      rows += lines[i].width == 0 ? 1 : (lines[i].width + cols - 1) / cols;
    }
    cursor_row_ = rows == 0 ? 0 : rows - 1;
    if (cursor_at && lines.size() == 1) {
      // One (possibly wrapping) line with the cursor inside it.
      size_t end = lines[0].width;
      if (end > 0 && end % cols == 0) out += "\r\n";  // leave the pending-wrap column
      size_t end_row = end / cols;
      size_t target_row = *cursor_at / cols, target_col = *cursor_at % cols;
      if (end_row > target_row) out += csi(end_row - target_row, 'A');
      out += "\r";
      if (target_col > 0) out += csi(target_col, 'C');
      cursor_row_ = target_row;
    }
    term_.write(out);
  }

  // Replaces what was drawn with the finished prompt line and moves below it.
  void finish(const Line& line) {
    draw({line});
    term_.write("\r\n");
    cursor_row_ = 0;
  }

 private:
  Terminal& term_;
  size_t cursor_row_ = 0;
};

enum class Echo { Visible, Hidden };

std::string read_line(const std::string& prompt, const std::optional<std::string>& default_value, Echo echo) {
  Terminal term(prompt);
  Block block(term);
  std::vector<std::string> chars;  // one UTF-8 character each
  size_t cursor = 0;

  auto redraw = [&] {
    Line line = question_line(prompt);
    if (default_value && !default_value->empty()) {
      line.add("(" + *default_value + ")", "2").add(" ");
    }
    size_t at = line.width;
    if (echo == Echo::Visible) {
      std::string before, after;
      for (size_t i = 0; i < chars.size(); ++i) (i < cursor ? before : after) += chars[i];
      line.add(before);
      at = line.width;
      line.add(after);
    }
    block.draw({line}, at);
  };

  redraw();
  for (;;) {
    Key key = term.read_key();
    switch (key.kind) {
      case KeyKind::Char:
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(cursor), key.text);
        ++cursor;
        break;
      case KeyKind::Left:
        if (cursor > 0) --cursor;
        break;
      case KeyKind::Right:
        if (cursor < chars.size()) ++cursor;
        break;
      case KeyKind::Home: cursor = 0; break;
      case KeyKind::End: cursor = chars.size(); break;
      case KeyKind::Backspace:
        if (cursor > 0) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(--cursor));
        break;
      case KeyKind::Delete:
        if (cursor < chars.size()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(cursor));
        break;
      case KeyKind::KillLine:
        chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(cursor));
        cursor = 0;
        break;
      case KeyKind::EndOfInput:
        if (chars.empty()) {
          block.finish(question_line(prompt));
          throw Error("end of input");
        }
        if (cursor < chars.size()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(cursor));
        break;
      case KeyKind::Interrupt: term.interrupt();
      case KeyKind::Enter: {
        std::string answer;
        for (const auto& c : chars) answer += c;
        if (answer.empty() && default_value) answer = *default_value;
        std::string shown = echo == Echo::Hidden ? (answer.empty() ? "" : "********") : answer;
        block.finish(answered_line(prompt, shown));
        return answer;
      }
      default: continue;  // nothing changed
    }
    redraw();
  }
}

}  // namespace

std::optional<std::string> unavailable_reason() {
  if (!isatty(STDIN_FILENO)) return "standard input is not a terminal";
  if (!isatty(STDERR_FILENO)) return "standard error is not a terminal";
  return std::nullopt;
}

void set_colour(Colour colour) { g_colour.store(colour == Colour::Themed, std::memory_order_relaxed); }

std::size_t select(const std::string& prompt, const std::vector<std::string>& items) {
  if (items.empty()) throw Error("Cannot show the prompt \"" + prompt + "\": there is nothing to choose from");
  Terminal term(prompt);
  term.hide_cursor();
  Block block(term);
  std::optional<size_t> marked;

  auto redraw = [&] {
    std::vector<Line> lines{question_line(prompt)};
    for (size_t i = 0; i < items.size(); ++i) {
      Line line;
      if (marked == i)
        line.add("\u276f " + items[i], "1;36");
      else
        line.add("  " + items[i]);
      lines.push_back(line);
    }
    block.draw(lines);
  };

  redraw();
  for (;;) {
    Key key = term.read_key();
    switch (key.kind) {
      case KeyKind::Down:
      case KeyKind::Tab:
        marked = marked ? (*marked + 1) % items.size() : 0;
        break;
      case KeyKind::Up:
      case KeyKind::BackTab:
        marked = marked && *marked > 0 ? *marked - 1 : items.size() - 1;
        break;
      case KeyKind::Char:
        if (key.text == "j") {
          marked = marked ? (*marked + 1) % items.size() : 0;
        } else if (key.text == "k") {
          marked = marked && *marked > 0 ? *marked - 1 : items.size() - 1;
        } else if (key.text == " " && marked) {
          block.finish(answered_line(prompt, items[*marked]));
          return *marked;
        } else {
          continue;
        }
        break;
      case KeyKind::Enter:
        if (!marked) continue;
        block.finish(answered_line(prompt, items[*marked]));
        return *marked;
      case KeyKind::Interrupt: term.interrupt();
      default: continue;  // Escape, q and every other key do nothing
    }
    redraw();
  }
}

std::string text(const std::string& prompt, const std::optional<std::string>& default_value) {
  return read_line(prompt, default_value, Echo::Visible);
}

std::string hidden(const std::string& prompt) { return read_line(prompt, std::nullopt, Echo::Hidden); }

}  // namespace tidewell::prompt
