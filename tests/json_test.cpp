#include "platform/json.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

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
  for (const Case& c : cases) {
    Json v = Json::parse(c.json);
    if (c.u64) EXPECT_EQ(as_u64(v, "n"), *c.u64) << c.json;
    else EXPECT_THROW(as_u64(v, "n"), Error) << c.json;
    if (c.i64) EXPECT_EQ(as_i64(v, "n"), *c.i64) << c.json;
    else EXPECT_THROW(as_i64(v, "n"), Error) << c.json;
  }
  // Values built in code rather than parsed are held as signed integers.
  EXPECT_EQ(as_u64(Json(7), "n"), 7u);
  EXPECT_THROW(as_u64(Json(-7), "n"), Error);
}

TEST(JsonReaders, RequiredAndOptionalMembers) {
  Json object = Json::parse(R"({"s":"text","n":null,"b":true,"w":5})");
  EXPECT_EQ(required_string(object, "s"), "text");
  EXPECT_EQ(optional_string(object, "s"), "text");
  EXPECT_EQ(optional_string(object, "n"), std::nullopt);
  EXPECT_EQ(optional_string(object, "absent"), std::nullopt);
  EXPECT_EQ(optional_u64(object, "n"), std::nullopt);
  EXPECT_EQ(optional_bool(object, "b"), true);
  EXPECT_EQ(find_member(object, "absent"), nullptr);

  try {
    required_string(object, "absent");
    ADD_FAILURE() << "absent member read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "\"absent\" is missing");
  }
  try {
    required_u64(object, "n");
    ADD_FAILURE() << "null member read";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "\"n\" must be an unsigned integer without fraction or exponent, found null");
  }
  EXPECT_THROW(optional_string(object, "w"), Error);
  EXPECT_THROW(optional_bool(object, "s"), Error);
  EXPECT_THROW(required_i64(object, "s"), Error);
  EXPECT_THROW(find_member(Json::array(), "s"), Error);
}

}  // namespace
}  // namespace tidewell::json
