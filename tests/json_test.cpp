/*
 * Exercises a debug renderer and the fault-keeping JSON readers, mostly through tables whose loops
 * parse a row's text, run it and compare with a literal answer. In the reader tests a parsed value
 * is wrapped in a `Members`, readers are called on it, and the outcome is taken from `ok()`,
 * `fault()` or the `Error` that `check()` throws. A `Members` keeps its first fault, so cases that
 * must not influence one another get a fresh one. The free functions `required_string`,
 * `find_member` and `read_string_body` have no such state and report failure by throwing at once.
 */
#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "lib/error.hpp"

namespace tidewell::json {
namespace {

TEST(DebugRender, EveryKindAndEscape) {
  struct Case {
    const char* json;
    const char* rendered;
  };
  const Case cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"false", "Bool(false)"},
      {"5", "Number(5)"},
      {"-3", "Number(-3)"},
      {"18446744073709551615", "Number(18446744073709551615)"},
      {"1.5", "Number(1.5)"},
      {"1e3", "Number(1000.0)"},
      {R"("")", R"(String(""))"},
      {R"("plain é ✓")", R"(String("plain é ✓"))"},
      {R"("q\"b\\n\nr\rt\tz\u0000")", R"(String("q\"b\\n\nr\rt\tz\0"))"},
      {R"("\u001b\u0001\u007f\u0085'")", R"(String("\u{1b}\u{1}\u{7f}\u{85}'"))"},
      {"[]", "Array []"},
      {R"([1,"x",[null]])", R"(Array [Number(1), String("x"), Array [Null]])"},
      {"{}", "Object {}"},
      {R"({"b":1,"a":{"z\"":false},"B":[]})",
       R"(Object {"B": Array [], "a": Object {"z\"": Bool(false)}, "b": Number(1)})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_render(Json::parse(c.json)), c.rendered) << c.json;
  }
}

// A body nested far deeper than the stack has room for frames renders all the same.
TEST(DebugRender, DeepNestingDoesNotExhaustTheStack) {
  // One call frame per level would need 200000 frames at once. Parsing and destroying the value
  // happen in the same expression as the rendering, so they have to manage this depth too.
  constexpr std::size_t depth = 200000;
  struct Case {
    std::string open, close, rendered_open, rendered_close;
  };
  const Case cases[] = {
      {"[", "]", "Array [", "]"},
      {R"({"a":)", "}", R"(Object {"a": )", "}"},
  };
  for (const Case& c : cases) {
    std::string text, expected;
    // The comma joins two appends into the one loop statement, so input and expectation grow in
    // step. At depth 2 the array case would be `[[null]]` against `Array [Array [Null]]`.
    for (std::size_t i = 0; i < depth; ++i) text += c.open, expected += c.rendered_open;
    text += "null", expected += "Null";
    for (std::size_t i = 0; i < depth; ++i) text += c.close, expected += c.rendered_close;
    EXPECT_EQ(debug_render(Json::parse(text)), expected) << c.open;
  }
}

TEST(JsonReaders, IntegersRefuseFractionsExponentsAndOutOfRange) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  // The rows sit on both sides of each limit. 18446744073709551615 fits only the unsigned reader;
  // one more fits no 64-bit integer, is parsed as floating point and is refused by both. `5.0` and
  // `1e3` are refused although their values are whole, because the parser holds them as floating
  // point.
  const Case cases[] = {
      {"0", 0, 0},
      {"5", 5, 5},
      {"-1", std::nullopt, -1},
      {"5.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"\"5\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  // `value` read as the member "n" of a record, as the record readers read their integers.
  auto u64_of = [](const Json& value) -> std::optional<std::uint64_t> {
    // nlohmann reads a braced list of pairs that begin with strings as an object, so this is
    // `{"n": value}` and not an array.
    const Json record = {{"n", value}};
    Members m(record);
    std::uint64_t n = m.u64("n");
    // `ok()` has to decide, because a refused read returns 0 as well: without it the row `0` and
    // the row `-1` would both look like 0.
    return m.ok() ? std::optional(n) : std::nullopt;
  };
  auto i64_of = [](const Json& value) -> std::optional<std::int64_t> {
    const Json record = {{"n", value}};
    Members m(record);
    std::int64_t n = m.i64("n");
    return m.ok() ? std::optional(n) : std::nullopt;
  };
  for (const Case& c : cases) {
    Json v = Json::parse(c.json);
    EXPECT_EQ(u64_of(v), c.u64) << c.json;
    EXPECT_EQ(i64_of(v), c.i64) << c.json;
  }
  // Values built in code rather than parsed are held as signed integers.
  EXPECT_EQ(u64_of(Json(7)), 7u);
  // The parser holds 7 as unsigned, but `Json(7)` made from an `int` is signed. The unsigned
  // reader must therefore accept the signed kind too and look at the sign, which is why -7 is
  // tried as well.
  EXPECT_EQ(u64_of(Json(-7)), std::nullopt);
}

TEST(JsonReaders, RequiredAndOptionalMembers) {
  Json object = Json::parse(R"({"s":"text","n":null,"b":true,"w":5})");
  EXPECT_EQ(required_string(object, "s"), "text");
  {
    // Null and absent both read as `std::nullopt` without a fault, so a single `Members` can serve
    // all these calls and still be `ok()` at the end.
    Members m(object);
    EXPECT_EQ(m.optional_string("s"), "text");
    EXPECT_EQ(m.optional_string("n"), std::nullopt);
    EXPECT_EQ(m.optional_string("absent"), std::nullopt);
    EXPECT_EQ(m.optional_u64("n"), std::nullopt);
    EXPECT_EQ(m.optional_bool("b"), true);
    EXPECT_TRUE(m.ok()) << m.fault();
  }
  // An absent member is a null pointer here, not an error; the last line of this test shows that a
  // value which is no object does throw.
  EXPECT_EQ(find_member(object, "absent"), nullptr);

  try {
    required_string(object, "absent");
    // Reached only if `required_string` returned; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "absent member read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "\"absent\" is missing");
  }
  {
    // The same null that `optional_u64` accepted above is a fault for the required reader.
    Members m(object);
    (void)m.u64("n");
    EXPECT_EQ(m.fault(), "\"n\" must be an unsigned integer without fraction or exponent, found null");
  }
  // Each of these is a fault of its own reader.
  const std::function<void(Members&)> refused[] = {
      [](Members& m) { (void)m.optional_string("w"); },
      [](Members& m) { (void)m.optional_bool("s"); },
      [](Members& m) { (void)m.i64("s"); },
  };
  // A new `Members` per reader is needed: with a shared one, the first refusal would leave `ok()`
  // false and the later readers would pass untested.
  for (const auto& read : refused) {
    Members m(object);
    read(m);
    EXPECT_FALSE(m.ok());
    EXPECT_THROW(m.check(), Error);
  }
  EXPECT_THROW(find_member(Json::array(), "s"), Error);
}

// Every fault of the member reader, in its one voice: the quoted member path first, then what
// was wrong; what was there is shown as a number or a kind, never as a string's text.
TEST(Members, FaultMessages) {
  struct Case {
    const char* json;
    std::function<void(Members&)> read;
    const char* fault;  // "" when the reading succeeds
  };
  // Each row runs its reader on its own parsed value, and the message must match in full.
  // 9223372036854775808 is one above the signed maximum, so it is an integer but too large, and
  // gets a different message from `1e3`, which is no integer to the reader.
  const Case cases[] = {
      {R"({"s":"x"})", [](Members& m) { (void)m.string("s"); }, ""},
      {R"({})", [](Members& m) { (void)m.string("s"); }, R"("s" is missing)"},
      {R"({"s":null})", [](Members& m) { (void)m.string("s"); }, R"("s" must be a string, found null)"},
      {R"({"s":5})", [](Members& m) { (void)m.string("s"); }, R"("s" must be a string, found 5)"},
      {R"({"s":[1]})", [](Members& m) { (void)m.string("s"); }, R"("s" must be a string, found an array)"},
      {R"({"b":"true"})", [](Members& m) { (void)m.boolean("b"); }, R"("b" must be a boolean, found a string)"},
      {R"({"n":-1})", [](Members& m) { (void)m.u64("n"); },
       R"("n" must be an unsigned integer without fraction or exponent, found -1)"},
      {R"({"n":5.0})", [](Members& m) { (void)m.u64("n"); },
       R"("n" must be an unsigned integer without fraction or exponent, found 5.0)"},
      {R"({"n":1e3})", [](Members& m) { (void)m.i64("n"); },
       R"("n" must be an integer without fraction or exponent, found 1000.0)"},
      {R"({"n":9223372036854775808})", [](Members& m) { (void)m.i64("n"); },
       R"("n" must be an integer no greater than 9223372036854775807, found 9223372036854775808)"},
      {R"({"o":true})", [](Members& m) { (void)m.object("o"); }, R"("o" must be an object, found true)"},
      {R"({"a":{}})", [](Members& m) { (void)m.array("a"); }, R"("a" must be an array, found an object)"},
      {R"({"z":null})", [](Members& m) { (void)m.optional_u64("z"); }, ""},
      {R"({"z":false})", [](Members& m) { (void)m.optional_u64("z"); },
       R"("z" must be an unsigned integer without fraction or exponent, found false)"},
      {R"({"s":"secret text"})", [](Members& m) { (void)m.optional_bool("s"); },
       R"("s" must be a boolean, found a string)"},
      {"[1]", [](Members& m) { (void)m.string("s"); }, "the value must be an object, found an array"},
      {R"("secret text")", [](Members& m) { (void)m.string("s"); }, "the value must be an object, found a string"},
      // Nested records name their members by path.
      {R"({"success":{"href":"x"}})",
       [](Members& m) {
         // The nested reader is built from its parent, and only the parent is examined after the
         // lambda returns. A fault met in `s` must therefore show in `m`.
         Members s(m, "success");
         (void)s.string("href");
       },
       ""},
      {R"({"success":{}})",
       [](Members& m) {
         Members s(m, "success");
         (void)s.string("href");
       },
       R"("success.href" is missing)"},
      {R"({"success":"x"})",
       [](Members& m) {
         Members s(m, "success");
         (void)s.string("href");
       },
       R"("success" must be an object, found a string)"},
      {R"({})",
       [](Members& m) {
         // Building `s` already records the fault, as `success` is absent. The read that follows
         // must neither crash nor replace it with one about `success.href`.
         Members s(m, "success");
         (void)s.string("href");
       },
       R"("success" is missing)"},
      // Checks beyond the JSON type.
      {R"({"c":15})", [](Members& m) { m.refuse("c", "one of the codes 10 and 20", *m.find("c")); },
       R"("c" must be one of the codes 10 and 20, found 15)"},
      {R"({"raw":"x"})", [](Members& m) { m.fail("raw", "holds a control character"); },
       R"("raw" holds a control character)"},
      {R"({"k":1})", [](Members& m) { m.repeated("k"); }, R"("k" is given twice)"},
      {"{}", [](Members& m) { (void)m.decimal_key("zones", "007", "zone id"); }, ""},
      {"{}", [](Members& m) { (void)m.decimal_key("zones", "", "zone id"); }, R"("zones" has an empty zone id)"},
      {"{}", [](Members& m) { (void)m.decimal_key("zones", "+7", "zone id"); },
       R"("zones" has a zone id that is not a decimal number: "+7")"},
      {"{}", [](Members& m) { (void)m.decimal_key("zones", "18446744073709551616", "id"); },
       R"("zones" has an id that is out of range: "18446744073709551616")"},
      // The first fault is the one kept.
      {R"({"a":1})",
       [](Members& m) {
         (void)m.string("a");
         (void)m.string("b");
         // Third fault in a row: `a` has the wrong type, `b` is absent, and this one is set
         // directly. Only the message about `a` may remain.
         m.fail("c", "x");
       },
       R"("a" must be a string, found 1)"},
  };
  for (const Case& c : cases) {
    Json value = Json::parse(c.json);
    Members m(value);
    c.read(m);
    EXPECT_EQ(m.ok(), std::string(c.fault).empty()) << c.json << " " << c.fault;
    EXPECT_EQ(m.fault(), c.fault) << c.json;
    // `check()` has to agree with `ok()`: silent after a good reading, otherwise throwing an
    // `Error` with the very text `fault()` gives.
    if (m.ok()) {
      EXPECT_NO_THROW(m.check());
    } else {
      try {
        m.check();
        ADD_FAILURE() << "no error for " << c.json;
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), c.fault);
      }
    }
  }
}

// After a fault every reader gives its default and the fault stays the first one.
TEST(Members, ReadersAfterAFaultGiveDefaults) {
  Json value = Json::parse(R"({"s":"text","n":7,"b":true,"o":{"x":1}})");
  Members m(value, "the record");
  // This read causes the fault. The members read below, apart from their order, would succeed:
  // `s`, `n`, `b` and `o` are present with fitting types, so a default there can only come from
  // the earlier fault.
  EXPECT_EQ(m.u64("missing"), 0u);
  EXPECT_EQ(m.string("s"), "");
  EXPECT_EQ(m.optional_u64("n"), std::nullopt);
  EXPECT_EQ(m.optional_bool("b"), std::nullopt);
  EXPECT_EQ(m.find("s"), nullptr);
  EXPECT_EQ(m.object("o"), nullptr);
  EXPECT_EQ(m.fault(), R"("missing" is missing)");
}

TEST(ReadStringBody, ResolvesEscapesAndGivesOffsetsInTheBody) {
  EXPECT_EQ(read_string_body(R"(a\"b\\\/\u00e9\ud83d\ude00\n)"), "a\"b\\/\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(read_string_body(""), "");
  struct Case {
    std::string body;
    const char* fault;  // the start of the error's message
  };
  // Offsets count from 1 within the body. In `ab\q` the bad `q` is byte 4. In `secret"more` the
  // bare quote at byte 7 ends the string, so the error falls on byte 8, the first byte after it.
  const Case cases[] = {
      {R"(ab\q)",
       "not valid JSON at byte 4: syntax error while parsing value - invalid string: forbidden "
       "character after backslash"},
      {"a\x01", "not valid JSON at byte 2: syntax error while parsing value - invalid string: control character"},
      {"secret\"more", "not valid JSON at byte 8: syntax error while parsing value"},
      {R"(cut\u12)", "not valid JSON at byte"},
      {R"(lone\ud800x)", "not valid JSON at byte"},
      {"\xff", "not valid JSON at byte 1: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
  };
  for (const Case& c : cases) {
    try {
      std::string read = read_string_body(c.body);
      ADD_FAILURE() << "read " << c.body;
    } catch (const Error& e) {
      // `rfind` with position 0 tests for a prefix, so the rest of the library's wording is free
      // to differ.
      EXPECT_EQ(e.message().rfind(c.fault, 0), 0u) << e.message();
      EXPECT_EQ(e.message().find("secret"), std::string::npos) << e.message();
      // nlohmann's own messages quote the input after `last read`; that part must be gone, or a
      // fragment of the body would appear in the error.
      EXPECT_EQ(e.message().find("last read"), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace tidewell::json
