#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace tidewell::text {
namespace {

TEST(Utf8, ValidityRefusesMalformedSequences) {
  for (const char* good : {"", "ascii", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (const char* bad :
       {"\xc3\x28", "\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

// What a stream reader may hold back for the next piece: only the start of a character that
// could still be completed.
TEST(Utf8, UnfinishedTailIsOnlyAWellFormedStartCutShort) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"caf\xc3", 1},
      {"caf\xc3\xa9", 0},
      {"\xe2\x82", 2},
      {"x\xe2", 1},
      {"\xf0\x9f\x99", 3},
      {"\xf0\x9f", 2},
      {"\xf4\x8f\xbf", 3},
      {"\xe0\x80", 0},  // overlong: wrong already, nothing to wait for
      {"\xed\xa0", 0},  // a surrogate
      {"\xf4\x90", 0},  // past U+10FFFF
      {"\xc0", 0},
      {"\xf5", 0},
      {"\xff", 0},
      {"a\x80", 0},
      {"\x80\x80\x80", 0},
      {"\xc3\xa9\xa9", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(unfinished_utf8_tail(c.bytes), c.tail) << ::testing::PrintToString(c.bytes);
}

TEST(EscapeControls, EscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zone A", "Zone A"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xC2\xA0", "caf\xC3\xA9 \xE2\x9C\x93 \xC2\xA0"},  // printable stays
      {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},                               // ESC, BEL
      {"over\rwrite", "over\\u{d}write"},                                          // CR
      {"two\nlines\t", "two\\u{a}lines\\u{9}"},
      {"\xC2\x9B"
       "31m C1 CSI \x7f",
       "\\u{9b}31m C1 CSI \\u{7f}"},  // C1 range, DEL
      {std::string("nul\0", 4), "nul\\u{0}"},
      {"bad \x9b byte", "bad \xEF\xBF\xBD byte"},  // ill-formed: U+FFFD
      // Bidirectional embeddings, overrides and isolates reorder what is shown.
      {"Ana \xE2\x80\xAE"
       "fdp.exe",
       "Ana \\u{202e}fdp.exe"},                                                 // U+202E
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u{202a}\\u{2066}\\u{2069}"},  // U+202A, 2066, 2069
      {"\xE2\x80\xA9 \xE2\x81\xAA", "\xE2\x80\xA9 \xE2\x81\xAA"},               // neighbours stay
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_controls(raw), shown) << raw;
  EXPECT_EQ(escape_controls("a\nb\x1b", LineFeeds::Keep), "a\nb\\u{1b}");
}

// A quoted text is cut to a short escaped excerpt that says how much was left out, never
// inside a character or an escape.
TEST(TextTest, ExcerptCutsLongTextsAfterWholeCharacters) {
  const struct {
    std::string text;
    std::size_t length;
    std::string shown;
  } cases[] = {
      {"short", 60, "short"},
      {"", 60, ""},
      {std::string(61, 'a'), 60, std::string(60, 'a') + "... (1 more bytes)"},
      {"\x1b[2Jab", 2, "\\u{1b}[... (4 more bytes)"},
      {"line\nfeed", 60, "line\\u{a}feed"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9... (2 more bytes)"},
      {"\xff\xfe" + std::string(10, 'z'), 3, "\xef\xbf\xbd\xef\xbf\xbdz... (9 more bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.length), c.shown) << c.text;
  EXPECT_EQ(excerpt(std::string(200u << 20, 'q')).size(),
            kExcerptLength + std::string("... (209715140 more bytes)").size());
}

// Blanks are space and tab only, so a newline at either end stays and shields what is behind it.
// The ASCII variant also removes CR, LF and form feed, and a string of nothing but spaces becomes
// empty.
TEST(Trim, BlanksAndAsciiSpace) {
  EXPECT_EQ(trim_blanks(" \t a b \t"), "a b");
  EXPECT_EQ(trim_blanks("\na\n"), "\na\n");
  EXPECT_EQ(trim_ascii_space("\r\n\f a \t\n"), "a");
  EXPECT_EQ(trim_ascii_space("   "), "");
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},
      {"report", "report", 0},
      {"", "exit", 4},
      {"exit", "", 4},
      {"reprot", "report", 2},
      {"Report", "report", 1},
      {"genrate", "generate", 1},
      {"averages", "average", 1},
      {"sttings", "settings", 1},
      {"kitten", "sitting", 3},
      {"REPORT", "report", 6},
      {"r\xc3\xa9port", "report", 2},  // bytes, not characters: "\xc3\xa9" replaces one "e"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace tidewell::text
