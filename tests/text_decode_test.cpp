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
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "text/html; charset=latin1", "caf\xC3\xA9"},  // BOM wins
      {std::string("\xFF\xFE"
                   "A\0\xE9\0",
                   6),
       "text/html; charset=utf-8", "A\xC3\xA9"},
      {std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), "", "A\xF0\x9F\x98\x80"},
      {std::string("A\0", 2), "application/json; charset=utf-16", "A"},
      {std::string("\0A", 2), "application/json; charset=UTF-16BE", "A"},
      {std::string("\x3D\xD8"
                   "A\0",
                   4),
       "text/plain; charset=utf-16le",
       "\xEF\xBF\xBD"
       "A"},
      {std::string("A\0B", 3), "text/plain; charset=utf-16le", "A\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.content_type), c.expected) << c.content_type;
}

TEST(TextDecode, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\x80z", "a" + r + "z"},                         // lone continuation byte
      {"\xC0\xAF", r + r},                               // overlong lead is never valid
      {"\xE0\x80\x80", r + r + r},                       // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                       // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},               // above U+10FFFF
      {"\xE2\x82", r},                                   // truncated at the end
      {"\xE2\x82z", r + "z"},                            // truncated sequence is one subpart
      {"\xF0\x9F\x98", r},                               // truncated four-byte sequence
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + r},  // valid then invalid byte
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(decode(bytes, "text/plain"), expected);
    EXPECT_FALSE(is_valid_utf8(bytes));
  }
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace tidewell::text
