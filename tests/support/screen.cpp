/*
 * Keeps a terminal's screen in memory, so that tests can ask what a program's output would show.
 * feed() runs bytes through a state machine whose state, half-read character and half-read
 * sequence live in members, so output may be cut anywhere between two calls. Characters land in
 * the grid through put(); control sequences move the cursor, erase, scroll or restyle. Rows that
 * scroll off the full screen are kept as text, and the queries read the grid, some with those rows
 * before it, either row by row or with wrapped rows joined into lines.
 */
#include "screen.hpp"

#include <algorithm>
#include <utility>

namespace tidewell::testing {
namespace {

// Bytes beyond these limits are dropped while the sequence is still read to its end, so one that
// is never finished cannot grow without bound.
constexpr std::size_t kLongestSequence = 256;
constexpr std::size_t kLongestTitle = 4096;
constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// How many bytes follow a UTF-8 lead byte; 0 for a byte that starts no character.
std::size_t continuation_bytes(unsigned char lead) {
  // 0xc0 and 0xc1 could begin only overlong forms, and 0xf5 and up would pass U+10FFFF, so they
  // yield 0 just as a stray continuation byte does.
  if (lead >= 0xc2 && lead <= 0xdf) return 1;
  if (lead >= 0xe0 && lead <= 0xef) return 2;
  if (lead >= 0xf0 && lead <= 0xf4) return 3;
  return 0;
}

// Whether the UTF-8 character `c` is a C1 control (U+0080 to U+009F), which takes no cell.
bool is_c1(std::string_view c) {
  return c.size() == 2 && static_cast<unsigned char>(c[0]) == 0xc2 && static_cast<unsigned char>(c[1]) < 0xa0;
}

// `text` without its trailing blanks.
std::string trimmed(std::string text) {
  // For a string of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// A size below one is raised to one, so the grid has at least one cell to write to. The scroll
// region starts as the whole screen.
Screen::Screen(int rows, int columns)
    : rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      screen_(static_cast<std::size_t>(rows_), Row(static_cast<std::size_t>(columns_))),
      scroll_bottom_(rows_ - 1) {}

void Screen::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Text:
        // For e2 82 ac the lead byte sets the count to 2, 82 lowers it to 1 and ac to 0, when all
        // three bytes reach put() as one character.
        if (utf8_left_ > 0) {
          if ((u & 0xc0) == 0x80) {
            utf8_ += c;
            if (--utf8_left_ == 0) put(utf8_);
            continue;
          }
          utf8_left_ = 0;  // cut short: shown as one replacement character, and the byte read anew
          put(kReplacement);
        }
        if (u < 0x20) {
          control(c);
        } else if (u < 0x7f) {
          put(std::string_view(&c, 1));
        } else if (u == 0x7f) {
          // DEL draws nothing.
        } else if (std::size_t more = continuation_bytes(u); more > 0) {
          utf8_.assign(1, c);
          utf8_left_ = more;
        } else {
          put(kReplacement);
        }
        break;
      case State::Escape:
        if (c == '[') {
          state_ = State::Csi;
          sequence_.clear();
        } else if (c == ']') {
          state_ = State::Osc;
          sequence_.clear();
        } else if (c == '(' || c == ')' || c == '*' || c == '+' || c == '#' || c == '%') {
          state_ = State::EscapeIntermediate;
        } else {
          state_ = State::Text;
          escape(c);
        }
        break;
      case State::EscapeIntermediate:
        state_ = State::Text;  // the character set or line size chosen: not drawn differently
        break;
      case State::Csi:
        // A byte in this range ends the sequence and names the command: for ESC [ 1 ; 3 1 m,
        // sequence_ holds "1;31" and csi() gets 'm'.
        if (u >= 0x40 && u <= 0x7e) {
          state_ = State::Text;
          csi(c);
        } else if (u >= 0x20 && u < 0x40) {
          if (sequence_.size() < kLongestSequence) sequence_ += c;
        } else if (c == '\x18' || c == '\x1a') {
          state_ = State::Text;  // CAN and SUB call the sequence off
        } else if (u < 0x20) {
          control(c);  // carried out within the sequence, as a terminal does; ESC starts anew
        }
        break;
      case State::Osc:
        if (c == '\a') {
          state_ = State::Text;
          osc();
        } else if (c == '\x1b') {
          state_ = State::OscEscape;
        } else if (sequence_.size() < kLongestTitle) {
          sequence_ += c;
        }
        break;
      case State::OscEscape:
        // The title is taken at the ESC, whichever byte follows it, so a string that another
        // sequence cuts off still counts.
        osc();
        state_ = State::Escape;
        if (c == '\\') {
          state_ = State::Text;  // ST
        } else {
          // If this is the first byte of a feed() call, i wraps below zero and the loop's ++i
          // brings it back to 0, which unsigned arithmetic allows.
          --i;  // the ESC began another sequence: its next byte is read as such
        }
        break;
    }
  }
}

// Each character takes one cell, wide and combining ones included, and find() relies on that to
// turn a character count into a column.
void Screen::put(std::string_view character) {
  if (is_c1(character)) return;
  // The wrap is put off until another character comes. On 80 columns the 80th character leaves the
  // cursor in the last column, and the 81st moves it to the next row. Wrapping at once would
  // scroll the screen as soon as its bottom row was full.
  if (wrap_pending_) {
    wrap_pending_ = false;
    cursor_.column = 0;
    line_feed();
  }
  Cell& cell = screen_[static_cast<std::size_t>(cursor_.row)][static_cast<std::size_t>(cursor_.column)];
  cell.text.assign(character);
  cell.style = style_;
  cell.written = true;
  if (cursor_.column + 1 < columns_) {
    ++cursor_.column;
  } else {
    // With wrapping off the cursor stays in the last column, and further characters overwrite that
    // cell.
    wrap_pending_ = auto_wrap_;
  }
}

void Screen::control(char c) {
  switch (c) {
    case '\b':
      wrap_pending_ = false;
      if (cursor_.column > 0) --cursor_.column;
      break;
    case '\t':
      wrap_pending_ = false;
      // Stops lie at multiples of 8: column 3 goes to 8 and column 8 to 16, while on 20 columns 17
      // goes to 19, the last one. The cells passed over are left as they were.
      cursor_.column = std::min((cursor_.column / 8 + 1) * 8, columns_ - 1);
      break;
    case '\n':
    case '\v':
    case '\f':
      // The column stays where it is; a new line starts at the left edge only if a carriage return
      // comes too.
      wrap_pending_ = false;
      line_feed();
      break;
    case '\r':
      wrap_pending_ = false;
      cursor_.column = 0;
      break;
    case '\x1b':
      state_ = State::Escape;
      break;
    default:
      break;  // BEL and the rest draw nothing
  }
}

void Screen::escape(char c) {
  switch (c) {
    case '7':
      saved_cursor_ = cursor_;
      saved_style_ = style_;
      break;
    case '8':
      wrap_pending_ = false;
      cursor_ = saved_cursor_;
      style_ = saved_style_;
      break;
    case 'D':
      wrap_pending_ = false;
      line_feed();
      break;
    case 'E':
      wrap_pending_ = false;
      cursor_.column = 0;
      line_feed();
      break;
    case 'M':
      wrap_pending_ = false;
      reverse_line_feed();
      break;
    case 'c': {
      // A full reset replaces the whole object, so the scrolled-off rows and their style flag are
      // moved out first and put back after it. Otherwise transcript() would lose what was shown
      // before the reset.
      std::vector<RowText> kept = std::move(scrolled_off_);
      const bool kept_styled = scrolled_off_styled_;
      *this = Screen(rows_, columns_);
      scrolled_off_ = std::move(kept);
      scrolled_off_styled_ = kept_styled;
      break;
    }
    default:
      break;  // keypad modes and the rest: nothing drawn
  }
}

// Reads the parameters, with -1 for one left out: "1;31" gives {1, 31}, ";5" gives {-1, 5}, "5;"
// gives {5, -1} and an empty sequence gives {}. A leading '?' is passed over.
std::vector<int> Screen::numbers() const {
  std::vector<int> out;
  bool in_number = false;
  for (char c : sequence_) {
    if (c >= '0' && c <= '9') {
      if (!in_number) out.push_back(0);
      in_number = true;
      // The cap keeps the next multiplication by ten, and the sums csi() makes with a row or
      // column, within int.
      out.back() = std::min(out.back() * 10 + (c - '0'), 99999);
    } else if (c == ';' || c == ':') {
      if (!in_number) out.push_back(-1);  // left out: the default
      in_number = false;
    }
  }
  if (!sequence_.empty() && (sequence_.back() == ';' || sequence_.back() == ':')) out.push_back(-1);
  return out;
}

void Screen::csi(char final_byte) {
  const bool is_private = !sequence_.empty() && (sequence_[0] == '?' || sequence_[0] == '>' || sequence_[0] == '=');
  // A byte from 0x20 to 0x2f makes another command of the same final letter: with a space before
  // it, 'A' shifts the screen sideways and must not be taken for cursor up.
  if (std::any_of(sequence_.begin(), sequence_.end(), [](char c) { return c >= 0x20 && c < 0x30; })) return;
  const std::vector<int> n = numbers();
  // The i-th parameter, `fallback` when it is left out or 0.
  auto at_least_one = [&](std::size_t i, int fallback) { return i < n.size() && n[i] > 0 ? n[i] : fallback; };
  // The erase commands give 0 a meaning of its own, so it is kept here, and a parameter left out
  // reads as 0 too.
  auto param = [&](std::size_t i) { return i < n.size() && n[i] >= 0 ? n[i] : 0; };
  if (is_private) {
    // Private sequences must not reach the switch below: ESC [ > 4 ; 1 m sets a keyboard option,
    // but sgr() would read it as underline and bold.
    if (final_byte != 'h' && final_byte != 'l') return;
    for (int mode : n) {
      if (mode == 25) cursor_visible_ = final_byte == 'h';
      if (mode == 7) auto_wrap_ = final_byte == 'h';
    }
    return;
  }
  const int count = at_least_one(0, 1);
  const int row = cursor_.row;
  const int column = cursor_.column;
  switch (final_byte) {
    case 'A':
      // The margin stops a cursor that starts at or below it, but not one above it. With the top
      // margin at row 5, going up 9 from row 7 ends at row 5, and from row 3 at row 0. B, E and F
      // follow the same rule at their margins.
      move_to(std::max(row - count, row >= scroll_top_ ? scroll_top_ : 0), column);
      break;
    case 'B':
    case 'e':
      move_to(std::min(row + count, row <= scroll_bottom_ ? scroll_bottom_ : rows_ - 1), column);
      break;
    case 'C':
    case 'a':
      move_to(row, column + count);
      break;
    case 'D':
      move_to(row, column - count);
      break;
    case 'E':
      move_to(std::min(row + count, row <= scroll_bottom_ ? scroll_bottom_ : rows_ - 1), 0);
      break;
    case 'F':
      move_to(std::max(row - count, row >= scroll_top_ ? scroll_top_ : 0), 0);
      break;
    case 'G':
    case '`':
      // Here count is a position counted from 1, not a distance, so 1 means index 0.
      move_to(row, count - 1);
      break;
    case 'd':
      move_to(count - 1, column);
      break;
    case 'H':
    case 'f':
      move_to(at_least_one(0, 1) - 1, at_least_one(1, 1) - 1);
      break;
    case 'J':
      wrap_pending_ = false;
      switch (param(0)) {
        case 0:
          erase(row, column, columns_);
          for (int r = row + 1; r < rows_; ++r) erase(r, 0, columns_);
          break;
        case 1:
          for (int r = 0; r < row; ++r) erase(r, 0, columns_);
          // erase() leaves out its end column, so column + 1 takes in the cell under the cursor.
          erase(row, 0, column + 1);
          break;
        case 2:
          for (int r = 0; r < rows_; ++r) erase(r, 0, columns_);
          break;
        case 3:
          // Clears only the rows kept from scrolling, not the grid. The style flag describes those
          // rows and so goes with them.
          scrolled_off_.clear();
          scrolled_off_styled_ = false;
          break;
        default:
          break;
      }
      break;
    case 'K':
      wrap_pending_ = false;
      switch (param(0)) {
        case 0:
          erase(row, column, columns_);
          break;
        case 1:
          erase(row, 0, column + 1);
          break;
        case 2:
          erase(row, 0, columns_);
          break;
        default:
          break;
      }
      break;
    case 'X':
      wrap_pending_ = false;
      erase(row, column, column + count);
      break;
    case '@':
    case 'P': {
      wrap_pending_ = false;
      Row& cells = screen_[static_cast<std::size_t>(row)];
      // With "abcde" on five columns and the cursor on 'b', a count of 2 makes '@' give "a", two
      // blanks and "bc", and 'P' give "ade" and two blanks. Limiting the count to the cells left
      // keeps the iterators inside the row.
      const int moved = std::min(count, columns_ - column);
      auto from = cells.begin() + column;
      if (final_byte == '@') {
        std::rotate(from, cells.end() - moved, cells.end());
        std::fill(from, from + moved, Cell{});
      } else {
        std::rotate(from, from + moved, cells.end());
        std::fill(cells.end() - moved, cells.end(), Cell{});
      }
      break;
    }
    case 'L':
    case 'M':
      if (row < scroll_top_ || row > scroll_bottom_) break;
      wrap_pending_ = false;
      if (final_byte == 'L') {
        scroll_down(row, scroll_bottom_, count);
      } else {
        scroll_up(row, scroll_bottom_, count);
      }
      cursor_.column = 0;
      break;
    case 'S':
      scroll_up(scroll_top_, scroll_bottom_, count);
      break;
    case 'T':
      scroll_down(scroll_top_, scroll_bottom_, count);
      break;
    case 'r': {
      const int top = at_least_one(0, 1) - 1;
      // Numbers left out mean the whole screen, and a bottom past the last row is cut to it:
      // "5;30" on 24 rows gives rows 4 to 23. A region of fewer than two rows is ignored, and the
      // cursor then stays put.
      const int bottom = std::min(at_least_one(1, rows_), rows_) - 1;
      if (top < bottom) {
        scroll_top_ = top;
        scroll_bottom_ = bottom;
        move_to(0, 0);
      }
      break;
    }
    case 's':
      // Shares its slot with ESC 7 but saves the position alone, so the matching restore leaves
      // the style as it is.
      saved_cursor_ = cursor_;
      break;
    case 'u':
      wrap_pending_ = false;
      cursor_ = saved_cursor_;
      break;
    case 'm':
      sgr(n);
      break;
    default:
      break;  // reports, tab stops, modes: nothing drawn
  }
}

void Screen::sgr(const std::vector<int>& params) {
  if (params.empty()) style_ = {};
  for (std::size_t i = 0; i < params.size(); ++i) {
    // A parameter left out counts as 0, so ";1" resets the style before it turns bold on.
    const int p = std::max(params[i], 0);
    // 38 and 48: 5;index or 2;r;g;b, the colour's own numbers taken with it.
    auto extended = [&]() {
      const int kind = i + 1 < params.size() ? params[i + 1] : -1;
      // i is captured by reference and left on the last number used, so the loop goes on behind
      // the colour: in "38;5;196;1" the 1 still turns bold on.
      if (kind == 5 && i + 2 < params.size()) {
        i += 2;
        return std::max(params[i], 0);
      }
      if (kind == 2 && i + 4 < params.size()) {
        const int rgb = (std::max(params[i + 2], 0) & 0xff) << 16 | (std::max(params[i + 3], 0) & 0xff) << 8 |
                        (std::max(params[i + 4], 0) & 0xff);
        i += 4;
        // The bit above the 24 colour bits keeps a direct colour apart from a palette index: 0;0;5
        // becomes 0x1000005, while index 5 stays 5.
        return 0x1000000 | rgb;
      }
      // An incomplete or unknown colour form ends the whole list, so its leftover numbers are not
      // taken for attributes.
      i = params.size();
      return CellStyle::kDefault;
    };
    if (p == 0) {
      style_ = {};
    } else if (p == 1) {
      style_.bold = true;
    } else if (p == 2) {
      style_.dim = true;
    } else if (p == 3) {
      style_.italic = true;
    } else if (p == 4) {
      style_.underline = true;
    } else if (p == 7) {
      style_.inverse = true;
    } else if (p == 22) {
      style_.bold = style_.dim = false;
    } else if (p == 23) {
      style_.italic = false;
    } else if (p == 24) {
      style_.underline = false;
    } else if (p == 27) {
      style_.inverse = false;
    } else if (p >= 30 && p <= 37) {
      style_.foreground = p - 30;
    } else if (p == 38) {
      style_.foreground = extended();
    } else if (p == 39) {
      style_.foreground = CellStyle::kDefault;
    } else if (p >= 40 && p <= 47) {
      style_.background = p - 40;
    } else if (p == 48) {
      style_.background = extended();
    } else if (p == 49) {
      style_.background = CellStyle::kDefault;
    } else if (p >= 90 && p <= 97) {
      // The bright colours continue the palette after the first eight: 91 gives 9, the same value
      // as "38;5;9".
      style_.foreground = 8 + p - 90;
    } else if (p >= 100 && p <= 107) {
      style_.background = 8 + p - 100;
    }
  }
}

void Screen::osc() {
  // Other numbers, such as 8 for hyperlinks, leave the title alone. "2;" with nothing behind it
  // sets an empty title.
  for (std::string_view prefix : {"0;", "2;"})
    if (sequence_.compare(0, prefix.size(), prefix) == 0) title_ = sequence_.substr(prefix.size());
}

void Screen::line_feed() {
  // Only a cursor on the bottom margin scrolls. One below the region moves down as far as the last
  // row and stays there.
  if (cursor_.row == scroll_bottom_) {
    scroll_up(scroll_top_, scroll_bottom_, 1);
  } else if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
  }
}

void Screen::reverse_line_feed() {
  if (cursor_.row == scroll_top_) {
    scroll_down(scroll_top_, scroll_bottom_, 1);
  } else if (cursor_.row > 0) {
    --cursor_.row;
  }
}

void Screen::scroll_up(int top, int bottom, int count) {
  count = std::min(count, bottom - top + 1);
  auto first = screen_.begin() + top;
  auto end = screen_.begin() + bottom + 1;
  // Only what leaves the whole screen's top is kept for scrolling back, as a terminal keeps it;
  // lines deleted within the screen are gone.
  if (top == 0 && bottom == rows_ - 1) {
    for (auto r = first; r != first + count; ++r) {
      scrolled_off_.push_back(row_text(*r));
      // The kept rows hold text without styles, so this flag is all that tells any_styled() that
      // one of them had some.
      scrolled_off_styled_ =
          scrolled_off_styled_ || std::any_of(r->begin(), r->end(), [](const Cell& c) { return !c.style.is_plain(); });
    }
  }
  // With rows A B C D and a count of 1 the rotation gives B C D A, and the fill then blanks A's
  // old contents in the last row.
  std::rotate(first, first + count, end);
  std::fill(end - count, end, Row(static_cast<std::size_t>(columns_)));
}

void Screen::scroll_down(int top, int bottom, int count) {
  count = std::min(count, bottom - top + 1);
  auto first = screen_.begin() + top;
  auto end = screen_.begin() + bottom + 1;
  // The reverse of scroll_up(): A B C D becomes D A B C and then a blank row above A B C. The rows
  // pushed out at the bottom are not kept.
  std::rotate(first, end - count, end);
  std::fill(first, first + count, Row(static_cast<std::size_t>(columns_)));
}

void Screen::erase(int row, int from, int to) {
  Row& cells = screen_[static_cast<std::size_t>(row)];
  from = std::clamp(from, 0, columns_);
  to = std::clamp(to, from, columns_);
  // Erased cells go back to the default cell rather than the current background, and no longer
  // count as written, so a row erased to its end stops running on.
  std::fill(cells.begin() + from, cells.begin() + to, Cell{});
}

void Screen::move_to(int row, int column) {
  wrap_pending_ = false;
  cursor_.row = std::clamp(row, 0, rows_ - 1);
  cursor_.column = std::clamp(column, 0, columns_ - 1);
}

Screen::RowText Screen::row_text(const Row& row) {
  RowText out;
  for (const Cell& cell : row) out.text += cell.text;
  // A printed last cell is the sign that the text goes on in the next row. On four columns "foo
  // bar" is held as "foo " and "bar", and without the kept blank the two would join as "foobar".
  out.runs_on = !row.empty() && row.back().written;
  if (!out.runs_on) out.text = trimmed(std::move(out.text));  // a row running on keeps its blanks
  return out;
}

std::vector<std::string> Screen::lines() const {
  std::vector<std::string> out;
  for (const Row& r : screen_) out.push_back(trimmed(row_text(r).text));
  return out;
}

std::vector<std::string> Screen::transcript() const {
  std::vector<std::string> out;
  for (const RowText& r : scrolled_off_) out.push_back(trimmed(r.text));
  for (const Row& r : screen_) out.push_back(trimmed(row_text(r).text));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string Screen::text() const {
  std::vector<std::string> shown = lines();
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  std::string out;
  for (const std::string& line : shown) out += line + "\n";
  return out;
}

std::vector<std::string> Screen::joined(Rows rows, std::vector<int>* starts) const {
  std::vector<std::string> out;
  bool runs_on = false;
  int index = 0;
  // Rows "abcd", running on, then "ef" and "x" give the lines "abcdef" and "x", with starts 0 and
  // 2. The scrolled-off rows go first, so that a line begun there is continued by the top of the
  // screen.
  auto add = [&](const RowText& row) {
    if (runs_on) {
      out.back() += row.text;
    } else {
      out.push_back(row.text);
      if (starts != nullptr) starts->push_back(index);
    }
    runs_on = row.runs_on;
    ++index;
  };
  if (rows == Rows::WithScrolledOff)
    for (const RowText& r : scrolled_off_) add(r);
  for (const Row& r : screen_) add(row_text(r));
  return out;
}

std::vector<std::string> Screen::text_lines() const {
  // A line whose beginning has scrolled off appears here with just the part still on screen.
  // Trimming waits until after the joining, which needs the blanks.
  std::vector<std::string> out = joined(Rows::OnScreen);
  for (std::string& line : out) line = trimmed(std::move(line));
  return out;
}

std::vector<std::string> Screen::transcript_lines() const {
  std::vector<std::string> out = joined(Rows::WithScrolledOff);
  for (std::string& line : out) line = trimmed(std::move(line));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool Screen::shows(std::string_view text) const { return find(text).row >= 0; }

std::size_t Screen::times_shown(std::string_view text) const {
  std::size_t times = 0;
  for (const std::string& line : joined(Rows::WithScrolledOff)) {
    // Matches do not overlap, so "aa" counts twice in "aaaa". Empty text counts as 0; without that
    // test the search would never move on.
    for (std::size_t at = line.find(text); !text.empty() && at != std::string::npos;
         at = line.find(text, at + text.size()))
      ++times;
  }
  return times;
}

Screen::Position Screen::find(std::string_view text) const {
  std::vector<int> starts;
  const std::vector<std::string> shown = joined(Rows::OnScreen, &starts);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::size_t at = shown[i].find(text);
    if (at == std::string::npos) continue;
    // Counts characters, not bytes, by leaving out UTF-8 continuation bytes. With 10 columns, a
    // line starting at row 3 and 14 characters before the match, the result is row 4, column 4.
    const auto before = std::count_if(shown[i].begin(), shown[i].begin() + static_cast<std::ptrdiff_t>(at),
                                      [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    return {starts[i] + static_cast<int>(before) / columns_, static_cast<int>(before) % columns_};
  }
  return {-1, -1};
}

const CellStyle& Screen::style(Position at) const {
  static const CellStyle plain{};
  // The {-1, -1} that find() returns for absent text ends here, so its style is plain. Otherwise
  // the reference points into the grid, and a later feed() can change what it holds.
  if (at.row < 0 || at.row >= rows_ || at.column < 0 || at.column >= columns_) return plain;
  return screen_[static_cast<std::size_t>(at.row)][static_cast<std::size_t>(at.column)].style;
}

bool Screen::any_styled() const {
  if (scrolled_off_styled_) return true;
  return std::any_of(screen_.begin(), screen_.end(), [](const Row& r) {
    return std::any_of(r.begin(), r.end(), [](const Cell& c) { return !c.style.is_plain(); });
  });
}

}  // namespace tidewell::testing
