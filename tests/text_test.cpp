#include "lib/text.hpp"

#include <gtest/gtest.h>

namespace tidewell::text {
namespace {

TEST(TextDecode, ByteOrderMarkThenCharsetLabelThenUtf8) {
  struct Case {
    std::string bytes;
    const char* content_type;
    std::string expected;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/html;charset=\"latin1\"", "caf\xC3\xA9"},
      {"caf\xE9", "text/html; CHARSET= Windows-1252 ", "caf\xC3\xA9"},
      {"\x80\x81\x9F", "text/plain; charset=us-ascii", "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {"caf\xE9", "text/html; charset=koi8-r", "caf\xD0\x98"},
      {"caf\xE9", "text/html; charset=klingon", "caf\xEF\xBF\xBD"},  // unknown label: UTF-8
      {"caf\xE9", "text/html; foo=\"a;charset=x\"; charset=ascii", "caf\xC3\xA9"},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "text/html; charset=latin1", "caf\xC3\xA9"},  // BOM wins
      {std::string("\xFF\xFE" "A\0\xE9\0", 6), "text/html; charset=utf-8", "A\xC3\xA9"},
      {std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), "", "A\xF0\x9F\x98\x80"},
      {std::string("A\0", 2), "application/json; charset=utf-16", "A"},
      {std::string("\0A", 2), "application/json; charset=UTF-16BE", "A"},
      {std::string("\x3D\xD8" "A\0", 4), "text/plain; charset=utf-16le", "\xEF\xBF\xBD" "A"},
      {std::string("A\0B", 3), "text/plain; charset=utf-16le", "A\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.content_type), c.expected) << c.content_type;
}

TEST(TextDecode, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\x80z", "a" + r + "z"},                              // lone continuation byte
      {"\xC0\xAF", r + r},                                    // overlong lead is never valid
      {"\xE0\x80\x80", r + r + r},                            // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                            // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                    // above U+10FFFF
      {"\xE2\x82", r},                                        // truncated at the end
      {"\xE2\x82z", r + "z"},                                 // truncated sequence is one subpart
      {"\xF0\x9F\x98", r},                                    // truncated four-byte sequence
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + r},       // valid then invalid byte
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, "text/plain"), expected);
    EXPECT_FALSE(is_valid_utf8(bytes));
  }
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
}

TEST(Utf8, ValidityRefusesMalformedSequences) {
  for (const char* good : {"", "ascii", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (const char* bad : {"\xc3\x28", "\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82", "\xff", "\x80"})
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
      {"\xe0\x80", 0},   // overlong: wrong already, nothing to wait for
      {"\xed\xa0", 0},   // a surrogate
      {"\xf4\x90", 0},   // past U+10FFFF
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
      {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},                           // ESC, BEL
      {"over\rwrite", "over\\u{d}write"},                                     // CR
      {"two\nlines\t", "two\\u{a}lines\\u{9}"},
      {"\xC2\x9B" "31m C1 CSI \x7f", "\\u{9b}31m C1 CSI \\u{7f}"},               // C1 range, DEL
      {std::string("nul\0", 4), "nul\\u{0}"},
      {"bad \x9b byte", "bad \xEF\xBF\xBD byte"},                                  // ill-formed: U+FFFD
      // Bidirectional embeddings, overrides and isolates reorder what is shown.
      {"Ana \xE2\x80\xAE" "fdp.exe", "Ana \\u{202e}fdp.exe"},                          // U+202E
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u{202a}\\u{2066}\\u{2069}"},          // U+202A, 2066, 2069
      {"\xE2\x80\xA9 \xE2\x81\xAA", "\xE2\x80\xA9 \xE2\x81\xAA"},                    // neighbours stay
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_controls(raw), shown) << raw;
  EXPECT_EQ(escape_controls("a\nb\x1b", LineFeeds::Keep), "a\nb\\u{1b}");
}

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
      {"", "", 0},           {"report", "report", 0}, {"", "exit", 4},         {"exit", "", 4},
      {"reprot", "report", 2}, {"Report", "report", 1}, {"genrate", "generate", 1}, {"averages", "average", 1},
      {"sttings", "settings", 1}, {"kitten", "sitting", 3}, {"REPORT", "report", 6},
      {"r\xc3\xa9port", "report", 2},  // bytes, not characters: "\xc3\xa9" replaces one "e"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace tidewell::text
