// The system's character-set conversions as the legacy decoders rely on them: one character's
// bytes give its code points, and anything less than exactly one character gives nothing.

#include "sys/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tidewell::charset {
namespace {

TEST(Converter, GivesTheCodePointsOfExactlyOneCharacter) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::optional<std::u32string> code_points;
  };
  const Case cases[] = {
      {"WINDOWS-1252", "\x80", U"\u20AC"},
      {"CP932", "\x82\xA0", U"\u3042"},
      {"GB18030", std::string("\x81\x30\x81\x30", 4), U"\u0080"},
      // Some characters are two code points: a letter and its combining mark.
      {"BIG5-HKSCS", "\x88\x62", U"\u00CA\u0304"},
      {"CP932", "\x82", std::nullopt},          // cut short
      {"CP932", "\x82\xA0\x82", std::nullopt},  // more than one character, the last cut short
      {"WINDOWS-1252", "\x81", std::nullopt},   // unassigned
      {"WINDOWS-1252", "", std::nullopt},       // nothing to convert
      {"no-such-charset", "a", std::nullopt},   // a character set the system lacks
  };
  for (const Case& c : cases) {
    Converter converter(c.charset);
    EXPECT_EQ(converter.convert(c.bytes), c.code_points) << c.charset << " " << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(converter.one(c.bytes),
              c.code_points && c.code_points->size() == 1 ? std::optional((*c.code_points)[0]) : std::nullopt)
        << c.charset;
  }
}

// Each conversion starts from the character set's initial state: one refused after an escape
// sequence switched a stateful character set to another table leaves nothing behind for the
// next.
TEST(Converter, EachConversionStartsFromTheInitialState) {
  Converter converter("ISO-2022-JP");
  EXPECT_EQ(converter.convert("\x1B$B$"), std::nullopt);  // to JIS X 0208, then half a character
  EXPECT_EQ(converter.convert("$\""), U"$\"");            // read as ASCII again, not as U+3042
  EXPECT_EQ(converter.convert("\x1B$B$\""), U"\u3042");
}

}  // namespace
}  // namespace tidewell::charset
