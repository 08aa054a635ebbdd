#include "lib/prompt.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "lib/error.hpp"
#include "lib/text.hpp"
#include "sys/cancel.hpp"

namespace tidewell::prompt {
namespace {

std::atomic<bool> g_colour{true};

bool colour_enabled() { return g_colour.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// UTF-8 text and its width on the terminal.

// Decodes the code point starting at s[i]; returns its byte length (0 when invalid).
size_t decode(const std::string& s, size_t i, char32_t& cp) { return text::next_code_point(s, i, cp); }

int code_point_width(char32_t cp) {
  if ((cp >= 0x300 && cp <= 0x36F) || cp == 0x200B || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
      (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F900 && cp <= 0x1F9FF) ||
      (cp >= 0x20000 && cp <= 0x3FFFD))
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
// The console while one prompt runs: key mode on standard input, drawing on standard error.

using console::Key;
using console::KeyKind;

class Terminal {
 public:
  Terminal(console::Console& console, const std::string& prompt, console::Cursor cursor) : console_(console) {
    if (std::optional<std::string> reason = unavailable_reason(console))
      throw Error("Cannot show the prompt \"" + prompt + "\": " + *reason);
    try {
      console.enter_key_mode(cursor);
    } catch (const Error& e) {
      throw Error::wrap("Cannot show the prompt \"" + prompt + "\"", e);
    }
  }

  ~Terminal() { console_.leave_key_mode(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void write(const std::string& s) { console_.write(console::Stream::Error, s); }

  size_t columns() const { return console_.columns().value_or(80); }

  Key read_key() { return console_.read_key(); }

  // Ctrl-C: put the terminal back and treat it as an interrupt, which ends the process the
  // way an interrupt does by default unless a part of the program listens for it.
  [[noreturn]] void interrupt() {
    write("\r\n");
    console_.leave_key_mode();
    cancel::interrupt();
    throw Error("interrupted");
  }

 private:
  console::Console& console_;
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

std::string read_line(console::Console& console, const std::string& prompt,
                      const std::optional<std::string>& default_value, Echo echo) {
  Terminal term(console, prompt, console::Cursor::Shown);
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
      case KeyKind::Home:
        cursor = 0;
        break;
      case KeyKind::End:
        cursor = chars.size();
        break;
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
      case KeyKind::Interrupt:
        term.interrupt();
      case KeyKind::Enter: {
        std::string answer;
        for (const auto& c : chars) answer += c;
        if (answer.empty() && default_value) answer = *default_value;
        std::string shown = echo == Echo::Hidden ? (answer.empty() ? "" : "********") : answer;
        block.finish(answered_line(prompt, shown));
        return answer;
      }
      default:
        continue;  // nothing changed
    }
    redraw();
  }
}

}  // namespace

std::optional<std::string> unavailable_reason(const console::Console& console) {
  if (!console.is_terminal(console::Stream::Input)) return "standard input is not a terminal";
  if (!console.is_terminal(console::Stream::Error)) return "standard error is not a terminal";
  return std::nullopt;
}

std::optional<std::string> unavailable_reason() { return unavailable_reason(console::standard()); }

void set_colour(Colour colour) { g_colour.store(colour == Colour::Themed, std::memory_order_relaxed); }

std::size_t select(console::Console& console, const std::string& prompt, const std::vector<std::string>& items) {
  if (items.empty()) throw Error("Cannot show the prompt \"" + prompt + "\": there is nothing to choose from");
  Terminal term(console, prompt, console::Cursor::Hidden);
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
      case KeyKind::Interrupt:
        term.interrupt();
      default:
        continue;  // Escape, q and every other key do nothing
    }
    redraw();
  }
}

std::size_t select(const std::string& prompt, const std::vector<std::string>& items) {
  return select(console::standard(), prompt, items);
}

std::string text(console::Console& console, const std::string& prompt,
                 const std::optional<std::string>& default_value) {
  return read_line(console, prompt, default_value, Echo::Visible);
}

std::string text(const std::string& prompt, const std::optional<std::string>& default_value) {
  return text(console::standard(), prompt, default_value);
}

std::string hidden(console::Console& console, const std::string& prompt) {
  return read_line(console, prompt, std::nullopt, Echo::Hidden);
}

std::string hidden(const std::string& prompt) { return hidden(console::standard(), prompt); }

}  // namespace tidewell::prompt
