/*
 * Tests a terminal screen held in memory: it is fed the bytes a program writes and keeps the cells
 * with their styles, the cursor, the title and the rows that scrolled off the top. A table of
 * short inputs covers the control sequences one by one; the tests after it cover a whole redraw,
 * searching for text across rows, styles and titles. Positions are row and column from 0, whereas
 * the escape sequences in the input count from 1.
 */
#include "screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::testing {
namespace {

using Lines = std::vector<std::string>;

// In the expected transcript, blank rows at the bottom and blanks at the end of a row are left
// out. Where a digit or a letter from A to F follows "\x1b" or another hex escape, the literal has
// to be split in two, since the escape would otherwise take that character in as a further hex
// digit.
struct Case {
  const char* name;
  std::string bytes;
  Lines transcript;           // what scrolled off, then the screen's rows
  Screen::Position cursor{};  // where the cursor ends
};

// A screen of 4 rows by 10 columns.
const Case kCases[] = {
    {"text and line breaks", "ab\r\ncd", {"ab", "cd"}, {1, 2}},
    {"a line feed keeps the column", "ab\ncd", {"ab", "  cd"}, {1, 4}},
    {"carriage return writes over", "abcdef\rXY", {"XYcdef"}, {0, 2}},
    {"backspace moves back, never past the first column", "ab\b\b\bX", {"Xb"}, {0, 1}},
    {"tab goes to the next multiple of eight", "a\tb\tc", {"a       bc"}, {0, 9}},
    {"UTF-8 takes one cell per character", "\u00f6\u276f x", {"\u00f6\u276f x"}, {0, 4}},
    {"a character not yet whole draws nothing", "\xe2\x9d", {}, {0, 0}},
    {"a broken character shows as a replacement", "a\xe2\x9dz", {"a\ufffdz"}, {0, 3}},
    {"C1 controls take no cell",
     "a\xc2\x9b"
     "31mb",
     {"a31mb"},
     {0, 5}},
    {"the last column waits for the next character", "0123456789", {"0123456789"}, {0, 9}},
    {"the next character starts the next row", "0123456789ab", {"0123456789", "ab"}, {1, 2}},
    {"a carriage return after the last column stays on the row", "0123456789\r\nab", {"0123456789", "ab"}, {1, 2}},
    {"a line feed at the bottom scrolls, the top row kept", "1\r\n2\r\n3\r\n4\r\n5", {"1", "2", "3", "4", "5"}, {3, 1}},
    {"cursor up, down, forward, back", "abc\x1b[2Dx\x1b[Bq\x1b[Ay\x1b[3Cz", {"axcy   z", "  q"}, {0, 8}},
    {"moves stop at the screen's edges", "\x1b[9A\x1b[99Cx\x1b[99B\x1b[99Dy", {"         x", "", "", "y"}, {3, 1}},
    {"next and previous line", "ab\x1b[2Ec\x1b[Fd", {"ab", "d", "c"}, {1, 1}},
    {"absolute column and row", "\x1b[5Gx\x1b[3dy", {"    x", "", "     y"}, {2, 6}},
    {"position, from 1, defaults to the top left", "\x1b[2;4Hx\x1b[Hy\x1b[3;fz", {"y", "   x", "z"}, {2, 1}},
    {"erase to the end of the line", "abcdef\x1b[4G\x1b[K", {"abc"}, {0, 3}},
    {"erase to the start of the line", "abcdef\x1b[4G\x1b[1K", {"    ef"}, {0, 3}},
    {"erase the line", "abcdef\x1b[2Kx", {"      x"}, {0, 7}},
    {"carriage return and erase line redraw a bar", "[#   ] 1/4\r\x1b[2K[##  ] 2/4", {"[##  ] 2/4"}, {0, 9}},
    {"erase below", "aa\r\nbb\r\ncc\x1b[2;2H\x1b[J", {"aa", "b"}, {1, 1}},
    {"erase above", "aa\r\nbb\r\ncc\x1b[2;1H\x1b[1J", {"", " b", "cc"}, {1, 0}},
    {"erase the screen keeps the cursor", "aa\r\nbb\x1b[2Jx", {"", "  x"}, {1, 3}},
    {"erase, insert and delete characters", "abcdef\x1b[2G\x1b[2X\x1b[2C\x1b[P\x1b[@Z", {"a  Zef"}, {0, 4}},
    {"insert and delete lines", "a\r\nb\r\nc\x1b[2;1H\x1b[Lx\x1b[3;1H\x1b[M", {"a", "x", "c"}, {2, 0}},
    {"scroll up keeps the top row, scroll down adds a blank one", "a\r\nb\x1b[S\x1b[2T", {"a", "", "", "b"}, {1, 1}},
    {"the scrolling region scrolls alone", "top\x1b[2;3r\x1b[3;1Hx\r\ny\r\nz", {"top", "y", "z"}, {2, 1}},
    {"reverse index at the top scrolls down", "a\x1bMb", {" b", "a"}, {0, 2}},
    {"save and restore the cursor",
     "ab\x1b"
     "7\r\nxyz\x1b"
     "8c\x1b[sq\x1b[3;3H\x1b[ur",
     {"abcr", "xyz"},
     {0, 4}},
    {"index and next line",
     "ab\x1b"
     "Dc\x1b"
     "Ed",
     {"ab", "  c", "d"},
     {2, 1}},
    {"auto-wrap off writes over the last column", "\x1b[?7l0123456789ab\x1b[?7h", {"012345678b"}, {0, 9}},
    {"colours, titles and unknown sequences draw nothing",
     "\x1b[1;36ma\x1b[0m\x1b]0;title\x07\x1b]2;t\x1b\\\x1b[>4;1mb\x1b[6n\x1b(Bc",
     {"abc"},
     {0, 3}},
    {"an escape ends a title and starts a sequence", "\x1b]0;a\x1b[2Kb\x07x", {"bx"}, {0, 2}},
    {"reset clears the screen but not what scrolled off",
     "1\r\n2\r\n3\r\n4\r\n5\x1b"
     "c6",
     {"1", "6"},
     {0, 1}},
};

TEST(Screen, CarriesOutWhatATerminalReceives) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case, because the scrolling region, the auto-wrap mode and the saved
    // cursor would otherwise carry over into the next.
    Screen screen(4, 10);
    screen.feed(c.bytes);
    // With "1" to "5" on separate lines, the fifth scrolls "1" off the 4 rows; the transcript
    // still starts with it, while the cursor is on the last row, {3, 1}.
    EXPECT_EQ(screen.transcript(), c.transcript) << screen.text();
    EXPECT_EQ(screen.cursor(), c.cursor);
    // Byte by byte, every sequence and character cut at every place, it draws the same.
    Screen bytewise(4, 10);
    // An unfinished sequence or character has to be kept from one feed to the next for this to
    // give the same result.
    for (char b : c.bytes) bytewise.feed(std::string(1, b));
    EXPECT_EQ(bytewise.transcript(), c.transcript);
    EXPECT_EQ(bytewise.cursor(), c.cursor);
  }
}

// Wine's console host on a pseudo-terminal of 4 rows: it hides the cursor while it draws,
// ends rows with "\r\r\n", fills a row's end with erase-line, and goes back to where its own
// screen buffer has the cursor.
TEST(Screen, DrawsAConsoleHostsRedraw) {
  Screen screen(4, 10);
  screen.feed(
      "\x1b[?25lStart\x1b[?25h\r\r\n\x1b[?25l\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\x1b[2;1H? Pick \xe2\x80\xba\x1b[K\r\r\n  "
      "one");
  // The first feed ends in the middle of the redraw, after the cursor was hidden for the second
  // time and before it is shown again.
  EXPECT_FALSE(screen.cursor_visible());
  screen.feed("\r\r\n\xe2\x9d\xaf two\x1b[2;1H\x1b[?25h");
  EXPECT_EQ(screen.lines(), (Lines{"Start", "? Pick \u203a", "  one", "\u276f two"}));
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor(), (Screen::Position{1, 0}));
  EXPECT_TRUE(screen.shows("\u276f two"));
  // The sign before the blank takes three bytes in UTF-8 but one cell, so "two" is at column 2 and
  // not 4.
  EXPECT_EQ(screen.find("two"), (Screen::Position{3, 2})) << "columns count characters, not bytes";
  EXPECT_EQ(screen.find("three"), (Screen::Position{-1, -1}));
}

TEST(Screen, CountsLinesShowingATextOnTheScreenAndScrolledOff) {
  Screen screen(2, 20);
  // Three lines, each ended by a line break, on two rows: the first two scroll off, and the screen
  // is left with the last "? Name" above an empty row.
  screen.feed("? Name\r\n\u2714 Name \u00b7 x\r\n? Name\r\n");
  EXPECT_EQ(screen.times_shown("? Name"), 2u);
  EXPECT_EQ(screen.times_shown("Name"), 3u);
  EXPECT_EQ(screen.times_shown("Other"), 0u);
  // "? ab" fills all 4 columns, so it is read as one line with the row below, "? ab? cd", in which
  // the text is found twice.
  Screen full_rows(3, 4);
  full_rows.feed("? ab\r\n? cd");
  EXPECT_EQ(full_rows.times_shown("? "), 2u) << "a row filling its width joins the next, and both count";
  EXPECT_FALSE(screen.shows("\u2714")) << "scrolled off is not on the screen";
  EXPECT_EQ(screen.text(), "? Name\n");
  EXPECT_EQ(screen.transcript_lines(), (Lines{"? Name", "\u2714 Name \u00b7 x", "? Name"}));
}

// A text longer than the width is found across the rows it takes, wrapped by the terminal or
// moved to the next row by the program; a row that does not fill its width ends its line.
TEST(Screen, FindsATextAcrossTheRowsItRunsOnto) {
  Screen screen(8, 6);
  // The first text wraps after 6 and 12 characters. The second fills its row exactly and is then
  // broken by the program, so "de" still counts as its continuation. "question" wraps again, and
  // the final empty row makes 8.
  screen.feed("xx? Long question\r\n\u00f6\u00f6\u00f6abc\r\r\nde\r\nquestion");
  EXPECT_EQ(screen.lines(), (Lines{"xx? Lo", "ng que", "stion", "\u00f6\u00f6\u00f6abc", "de", "questi", "on", ""}));
  EXPECT_TRUE(screen.shows("? Long question"));
  // The first of the two matches is given, by the cell where it starts: "ng que" has its "q" at
  // column 3.
  EXPECT_EQ(screen.find("question"), (Screen::Position{1, 3}));
  EXPECT_EQ(screen.find("abcde"), (Screen::Position{3, 3})) << "columns count characters";
  EXPECT_FALSE(screen.shows("stionquestion")) << "a row that ends short ends its line";
  EXPECT_EQ(screen.times_shown("question"), 2u);
  EXPECT_EQ(screen.text_lines(), (Lines{"xx? Long question", "\u00f6\u00f6\u00f6abcde", "question", ""}));

  Screen blank_at_the_end(2, 4);
  blank_at_the_end.feed("abc de");
  EXPECT_TRUE(blank_at_the_end.shows("abc de")) << "a blank written in the last column runs on too";
  // Goes to the fourth column of the first row and erases it. The row now holds "abc" and no
  // longer fills its width, so "de" below is a line of its own.
  blank_at_the_end.feed("\x1b[1;4H\x1b[K");
  EXPECT_FALSE(blank_at_the_end.shows("abcde")) << "an erased last column ends the line";
}

TEST(Screen, KeepsTheStyleEachCellWasWrittenWith) {
  Screen screen(2, 20);
  // Styles build up until they are taken back: "c" keeps the colour of "b" and adds bold and dim,
  // then 22 ends both and 39 the colour. A sequence without a number, before "g", resets
  // everything.
  screen.feed("a\x1b[36mb\x1b[1;2mc\x1b[22;39md\x1b[38;5;208me\x1b[38;2;1;2;3;48;5;4mf\x1b[mg\x1b[97;101mh\x1b[0m");
  EXPECT_TRUE(screen.style({0, 0}).is_plain());
  EXPECT_EQ(screen.style({0, 1}), (CellStyle{.foreground = 6}));
  EXPECT_EQ(screen.style({0, 2}), (CellStyle{.foreground = 6, .bold = true, .dim = true}));
  EXPECT_TRUE(screen.style({0, 3}).is_plain());
  EXPECT_EQ(screen.style({0, 4}).foreground, 208);
  // A direct colour is its red, green and blue bytes, 0x010203, with 0x1000000 added, which keeps
  // it apart from the palette numbers up to 255.
  EXPECT_EQ(screen.style({0, 5}), (CellStyle{.foreground = 0x1010203, .background = 4}));
  EXPECT_TRUE(screen.style({0, 6}).is_plain());
  // The bright colours follow the first eight in the palette: 97 is 8 + 7 = 15 and 101 is 8 + 1 =
  // 9.
  EXPECT_EQ(screen.style({0, 7}), (CellStyle{.foreground = 15, .background = 9}));
  EXPECT_TRUE(screen.any_styled());
  screen.feed("\x1b[2J");
  EXPECT_FALSE(screen.any_styled()) << "erased cells are plain";

  Screen scrolled(1, 5);
  // On a single row the line feed scrolls the styled "x" off at once, and the reset before it
  // leaves "y" plain, so only the row that scrolled off can count.
  scrolled.feed("\x1b[7mx\x1b[m\r\ny");
  EXPECT_TRUE(scrolled.any_styled()) << "a styled row scrolled off is still counted";
}

TEST(Screen, KeepsTheLastTitle) {
  Screen screen(2, 10);
  // Codes 0 and 2 set the title, ended by a bell or by escape and backslash; code 1 names only the
  // icon and must leave the title as it was.
  screen.feed("\x1b]0;first\x07\x1b]2;second\x1b\\\x1b]1;icon\x07");
  EXPECT_EQ(screen.title(), "second");
}

}  // namespace
}  // namespace tidewell::testing
