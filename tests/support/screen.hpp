#pragma once
// A terminal's screen for the tests: rows of cells, a cursor and the rows scrolled off the top,
// kept up to date from the bytes a terminal receives. The terminal tests state what the user
// sees through it, whatever sequences drew it: the POSIX console writes its own, and a Windows
// console host (Wine's, on a pseudo-terminal) redraws its screen buffer with others.
//
// What is understood is what those two write, as an xterm carries it out: UTF-8 text (one cell
// per code point), CR, LF, BS, TAB, BEL; ESC 7/8 (save and restore the cursor), ESC D/E/M,
// ESC c, character-set designations (ignored); CSI cursor moves (A B C D E F G H f d), erase in
// display and in line (J K), erase, insert and delete characters (X @ P), insert and delete
// lines (L M), scrolling (S T), the scrolling region (r), SGR (m: kept per cell), the modes
// ?25 (cursor shown) and ?7 (auto-wrap); OSC 0 and 2 (the title). Any other sequence is read
// to its end and dropped. A character written in the last column leaves the cursor there until
// the next one, which starts the next row (xterm's deferred wrap).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::testing {

// The look a cell was written with: what SGR had set at the time.
struct CellStyle {
  static constexpr int kDefault = -1;
  int foreground = kDefault;  // 0 to 7 (SGR 30-37), 8 to 15 (90-97), 256-colour indexes, or kDefault
  int background = kDefault;
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;

  bool is_plain() const { return *this == CellStyle{}; }
  bool operator==(const CellStyle&) const = default;
};

class Screen {
 public:
  struct Position {
    int row = 0;  // from 0, top to bottom
    int column = 0;
    bool operator==(const Position&) const = default;
  };

  // A blank screen of `rows` by `columns` (each at least 1), the cursor at the top left.
  Screen(int rows, int columns);

  // Carries out `bytes`. A sequence or a UTF-8 character cut off at the end is completed by the
  // next call. Never throws (but std::bad_alloc).
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // The screen's rows, top to bottom, each without its trailing blanks.
  std::vector<std::string> lines() const;
  // The rows scrolled off the top, oldest first, then the screen's rows; the empty rows at the
  // end are left out. This is what the user could scroll back through.
  std::vector<std::string> transcript() const;
  // The screen's rows joined by '\n', the empty rows at the end left out: for messages.
  std::string text() const;

  // The searches below look at lines rather than rows: a row whose last column was written
  // (by a character, a blank one too) runs on into the next one, as a text longer than the
  // width does, whether the terminal wrapped it or the program (or a console host) moved to the
  // next row itself.
  //
  // The screen's lines, top to bottom, each without its trailing blanks.
  std::vector<std::string> text_lines() const;
  // The lines of transcript(), each without its trailing blanks.
  std::vector<std::string> transcript_lines() const;
  // Whether a line of the screen shows `text`.
  bool shows(std::string_view text) const;
  // How many times the lines of transcript() show `text`, counted apart where they do not
  // overlap (a row that happens to fill its width joins the next row's line, and both count).
  std::size_t times_shown(std::string_view text) const;
  // Where on the screen the first line showing `text` shows its first character; {-1, -1} when
  // none does.
  Position find(std::string_view text) const;

  // The style of the cell at `at`.
  const CellStyle& style(Position at) const;
  // Whether any cell of the screen or of the rows scrolled off was written with a style.
  bool any_styled() const;

  Position cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  // The last title an OSC 0 or 2 set.
  const std::string& title() const { return title_; }

 private:
  struct Cell {
    std::string text = " ";  // one code point's UTF-8
    CellStyle style{};
    bool written = false;  // by a character, rather than blank from the start or erased
  };
  using Row = std::vector<Cell>;
  // A row as text, and whether its last column was written, so that it runs on into the next.
  struct RowText {
    std::string text;
    bool runs_on = false;
  };
  enum class State { Text, Escape, EscapeIntermediate, Csi, Osc, OscEscape };

  void put(std::string_view character);
  void control(char c);
  void escape(char c);
  void csi(char final_byte);
  void osc();
  void sgr(const std::vector<int>& params);
  void line_feed();
  void reverse_line_feed();
  void scroll_up(int top, int bottom, int count);
  void scroll_down(int top, int bottom, int count);
  void erase(int row, int from, int to);  // the cells [from, to) of `row`
  void move_to(int row, int column);
  std::vector<int> numbers() const;
  static RowText row_text(const Row& row);
  // Which rows a search looks at: the screen's alone, or also those scrolled off before them.
  enum class Rows { OnScreen, WithScrolledOff };
  // Those rows joined into lines where a row runs on; `starts` gets each line's first row,
  // counted from the first row looked at.
  std::vector<std::string> joined(Rows rows, std::vector<int>* starts = nullptr) const;

  int rows_;
  int columns_;
  std::vector<Row> screen_;
  std::vector<RowText> scrolled_off_;
  bool scrolled_off_styled_ = false;
  Position cursor_{};
  Position saved_cursor_{};
  CellStyle saved_style_{};
  bool wrap_pending_ = false;
  bool auto_wrap_ = true;
  bool cursor_visible_ = true;
  int scroll_top_ = 0;
  int scroll_bottom_;  // the scrolling region's last row
  CellStyle style_{};
  std::string title_;

  State state_ = State::Text;
  std::string sequence_;  // a CSI's parameter and intermediate bytes, an OSC's text
  std::string utf8_;      // a character's bytes read so far
  std::size_t utf8_left_ = 0;
};

}  // namespace tidewell::testing
