#include "lib/json_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tidewell::json {
namespace {

// A record {"a": scalar, "r": {"x": scalar}, "l": [scalar...], "m": {any: scalar}}.
constexpr Field kInnerFields[] = {{"x", &kScalar}};
constexpr Shape kInner = Shape::record(kInnerFields);
constexpr Shape kList = Shape::list(kScalar);
constexpr Shape kMap = Shape::map(kScalar);
constexpr Field kOuterFields[] = {{"a", &kScalar}, {"r", &kInner}, {"l", &kList}, {"m", &kMap}};
constexpr Shape kOuter = Shape::record(kOuterFields);
constexpr Shape kStrict = Shape::record(kOuterFields, Repeats::Refused);
constexpr Shape kStrictMap = Shape::map(kScalar, Repeats::Refused);
constexpr Field kHolderFields[] = {{"m", &kStrictMap}};
constexpr Shape kHolder = Shape::record(kHolderFields);

std::string nested(std::size_t depth, const std::string& inside = "0") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// What is kept, in the debug rendering: named members by their shapes, skipped parts as "..".
TEST(JsonRead, KeepsWhatTheShapeNames) {
  struct Case {
    std::string text;
    const char* kept;
  };
  const Case cases[] = {
      {R"({"a":1})", R"(Object {"a": Number(1)})"},
      {R"({"a":"s","zz":[1,2,{"deep":[[]]}],"b":null})", R"(Object {"a": String("s"), ..})"},
      {R"({"a":[1,[2]]})", R"(Object {"a": Array [..]})"},
      {R"({"a":{"k":1}})", R"(Object {"a": Object {..}})"},
      {R"({"r":{"x":true,"y":5}})", R"(Object {"r": Object {"x": Bool(true), ..}})"},
      {R"({"r":[1]})", R"(Object {"r": Array [..]})"},
      {R"({"r":7})", R"(Object {"r": Number(7)})"},
      {R"({"l":[1,"t",[3],{"o":1}]})", R"(Object {"l": Array [Number(1), String("t"), Array [..], Object {..}]})"},
      {R"({"l":{"o":1}})", R"(Object {"l": Object {..}})"},
      {R"({"m":{"p":1,"q":[2]}})", R"(Object {"m": Object {"p": Number(1), "q": Array [..]}})"},
      {R"({"a":1,"a":2})", R"(Object {"a": Number(2)})"},  // the later member wins
      {"[1,2]", "Array [..]"},
      {"\"top\"", R"(String("top"))"},
      {" null ", "Null"},
      {"{\"a\":" + nested(63) + "}", R"(Object {"a": Array [..]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_render(read(c.text, kOuter)), c.kept) << c.text;
    std::istringstream in(c.text);
    EXPECT_EQ(debug_render(read(in, kOuter)), c.kept) << c.text;
    EXPECT_EQ(debug_render(keep(nlohmann::json::parse(c.text), kOuter)), c.kept) << c.text;
  }
}

// A mark is no member a reader can name, and the kept members read as they were given.
TEST(JsonRead, MarksAreInvisibleToTheMemberReader) {
  nlohmann::json kept = read(R"({"a":"v","x":1,"r":{"x":2,"y":3}})", kOuter);
  Members m(kept);
  EXPECT_EQ(m.string("a"), "v");
  Members inner(m, "r");
  EXPECT_EQ(inner.u64("x"), 2u);
  EXPECT_EQ(m.find("x"), nullptr);
  EXPECT_EQ(inner.find("y"), nullptr);
  EXPECT_TRUE(m.ok()) << m.fault();
}

TEST(JsonRead, FaultsOfTheWholeText) {
  struct Case {
    std::string text;
    const Shape* shape;
    const char* fault;
  };
  const Case cases[] = {
      {"", &kOuter, "not valid JSON at byte 1: syntax error while parsing value - unexpected end of input"},
      {R"({"a":1} x)", &kOuter, "not valid JSON at byte 9: syntax error while parsing value"},
      {"{\"secret\":\"s3cr3t", &kOuter, "not valid JSON at byte"},
      {"{\"zz\":" + nested(64) + "}", &kOuter, "the JSON nests deeper than 64 levels"},
      {nested(65), &kOuter, "the JSON nests deeper than 64 levels"},
      {R"({"a":1,"a":2})", &kStrict, R"("a" is given twice)"},
      {R"({"a":1,"zz":1,"zz":2})", &kStrict, ""},  // only the members read are checked
      {R"({"m":{"7":"a","8":"b","7":"c"}})", &kHolder, R"("m.7" is given twice)"},
  };
  for (const Case& c : cases) {
    try {
      (void)read(c.text, *c.shape);
      EXPECT_STREQ(c.fault, "") << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind(c.fault, 0), 0u) << c.text << "\n" << e.message();
      EXPECT_NE(std::string(c.fault), "") << e.message();
      EXPECT_EQ(e.message().find("s3cr3t"), std::string::npos);
    }
  }
  // A text that is not JSON is told from one that is but cannot be read.
  EXPECT_THROW(read("{", kOuter), NotJson);
  try {
    (void)read(nested(65), kOuter);
  } catch (const NotJson&) {
    ADD_FAILURE() << "too deep taken for not JSON";
  } catch (const Error&) {
  }
  // Nesting exactly at the limit is read.
  EXPECT_NO_THROW(read(nested(64), kOuter));
  EXPECT_THROW(keep(nlohmann::json::parse(nested(65)), kOuter), Error);
  EXPECT_NO_THROW(keep(nlohmann::json::parse(nested(64)), kOuter));
}

// Runs of white space are cut before the parser sees them, and the inside of a container opened
// too deep is not read; the faults still name the byte of the text as it was given.
TEST(JsonRead, FaultOffsetsAreThoseOfTheTextAsGiven) {
  const std::string spaces(1000, ' ');
  const std::string texts[] = {
      "{\"a\":1," + spaces + "x}",
      spaces + "\n\t\r " + spaces + "[1,2" + spaces,
      "[\"a  b\"," + spaces + "\"c\"  ,  tru]",
      "[" + nested(70, "[1,2,\"]]]\"]") + ",x]",
  };
  for (const std::string& text : texts) {
    std::string expected;
    try {
      [[maybe_unused]] nlohmann::json parsed = nlohmann::json::parse(text);
      ADD_FAILURE() << "valid: " << text;
    } catch (const nlohmann::json::parse_error& e) {
      expected = reader_error_text(e);
    }
    try {
      (void)read(text, kOuter);
      ADD_FAILURE() << "read: " << text;
    } catch (const NotJson& e) {
      EXPECT_EQ(e.message(), expected);
    } catch (const Error& e) {
      // The too-deep container is the first fault the reader meets in the last text.
      EXPECT_EQ(e.message(), "the JSON nests deeper than 64 levels") << text.substr(0, 80);
    }
  }
}

// Collects what a streamed list hands over.
class Collect : public ItemSink {
 public:
  void begin() override { lines.push_back("begin"); }
  void item(nlohmann::json& item, Depth depth) override {
    lines.push_back((depth == Depth::TooDeep ? "too deep " : "") + debug_render(item));
  }
  std::vector<std::string> lines;
};

constexpr Shape kItems = Shape::list(kInner);
constexpr Field kBodyFields[] = {{"items", &kItems}};
constexpr Shape kBody = Shape::record(kBodyFields);

TEST(JsonRead, StreamedItemsGoOneAtATimeAndATooDeepItemIsBadAlone) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    const char* kept;
    bool repeats = false;  // a parsed value cannot hold repeated members: only the text is read
  };
  const Case cases[] = {
      {R"({"items":[{"x":1,"y":[2]},7,[8],{"x":"s"}],"other":1})",
       {"begin", R"(Object {"x": Number(1), ..})", "Number(7)", "Array [..]", R"(Object {"x": String("s")})"},
       R"(Object {"items": Array [], ..})"},
      {R"({"items":[{"x":1,"deep":)" + nested(70) + R"(},{"x":2}]})",
       {"begin", R"(too deep Object {"x": Number(1), ..})", R"(Object {"x": Number(2)})"},
       R"(Object {"items": Array []})"},
      {R"({"items":[)" + nested(70) + R"(,{"x":3}]})",
       {"begin", "too deep Array [..]", R"(Object {"x": Number(3)})"},
       R"(Object {"items": Array []})"},
      // A list given again starts over; one that is not a list is kept as what it is.
      {R"({"items":[{"x":1}],"items":[{"x":2}]})",
       {"begin", R"(Object {"x": Number(1)})", "begin", R"(Object {"x": Number(2)})"},
       R"(Object {"items": Array []})",
       true},
      {R"({"items":[{"x":1}],"items":5})",
       {"begin", R"(Object {"x": Number(1)})"},
       R"(Object {"items": Number(5)})",
       true},
      {R"({"items":{"x":1}})", {}, R"(Object {"items": Object {..}})"},
      // A list of that name elsewhere is not the streamed one (here, inside a skipped member).
      {R"({"wrap":{"items":[{"x":1}]}})", {}, "Object {..}"},
  };
  for (const Case& c : cases) {
    Collect text_sink, dom_sink;
    EXPECT_EQ(debug_render(read(c.text, kBody, {&kItems, &text_sink})), c.kept) << c.text;
    EXPECT_EQ(text_sink.lines, c.lines) << c.text;
    if (c.repeats) continue;
    EXPECT_EQ(debug_render(keep(nlohmann::json::parse(c.text), kBody, {&kItems, &dom_sink})), c.kept) << c.text;
    EXPECT_EQ(dom_sink.lines, c.lines) << c.text;
  }

  // A body too deep outside the items fails as a whole.
  Collect sink;
  EXPECT_THROW(read(R"({"items":[],"zz":)" + nested(70) + "}", kBody, {&kItems, &sink}), Error);
}

// Ten million levels of one skipped member are read without building them (the parser keeps
// one bit per level); the item is bad, the next one read.
TEST(JsonRead, AVeryDeepItemIsPassedOver) {
  const std::size_t depth = 10'000'000;
  std::string text = R"({"items":[{"x":1,"deep":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text += R"(},{"x":2}]})";
  Collect sink;
  read(text, kBody, {&kItems, &sink});
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"begin", R"(too deep Object {"x": Number(1), ..})",
                                                  R"(Object {"x": Number(2)})"}));
}

// Inside a container opened deeper than the limit nothing is read: the item is bad whatever
// that inside holds, valid JSON or not, and the items after it are read.
TEST(JsonRead, TheInsideOfATooDeepContainerIsNotRead) {
  const std::string inside = "[1,,tru,\"\\\"]\",{]}";  // as many closing brackets as opening ones
  const std::string text = R"({"items":[{"x":1,"d":)" + nested(70, inside) + R"(},{"x":2}]})";
  Collect sink;
  read(text, kBody, {&kItems, &sink});
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"begin", R"(too deep Object {"x": Number(1), ..})",
                                                  R"(Object {"x": Number(2)})"}));
}

// The member reader finds every name of an object, and no other, whatever bytes the names
// share or hold (bytes above 0x7f order after the others).
TEST(JsonRead, EveryMemberIsFoundByItsName) {
  const std::vector<std::string> names = {"",
                                          "a",
                                          "ab",
                                          "abc",
                                          "b",
                                          "\x7f",
                                          "\xc3\xa9",
                                          "\xc3\xa9x",
                                          "zoneId",
                                          "zoneName",
                                          "zuzedaziAssignedDate",
                                          "zuzedaziStatusId",
                                          "Z",
                                          "0",
                                          std::string("n\0ul", 4)};
  nlohmann::json object = nlohmann::json::object();
  for (std::size_t i = 0; i < names.size(); ++i) object[names[i]] = i;
  Members m(object);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const nlohmann::json* found = m.find(names[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
  for (const char* absent : {"aa", "zone", "zoneIdx", "\xc3", "c", "n"}) EXPECT_EQ(m.find(absent), nullptr) << absent;
}

// A stream that cannot be sought, as a download is: read the careful way only.
class OneWayBuffer : public std::streambuf {
 public:
  explicit OneWayBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 private:
  std::string text_;
};

// Whatever way a text is read (whole, from a stream that can be read again, from one that
// cannot), the same is kept, numbers of the same type as the JSON parser's, and the sink is
// handed each item once, a fault after some items included.
TEST(JsonRead, EveryWayOfReadingKeepsTheSame) {
  const std::string numbers =
      "[0,-0,7,-7,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,"
      "-9223372036854775808,-9223372036854775809,0.1,-2.5e-3,1E2,123456789012345678901234567890.5,1e-400]";
  const nlohmann::json parsed = nlohmann::json::parse(numbers);
  constexpr Shape kNumbers = Shape::list(kScalar);
  std::istringstream seekable(numbers);
  OneWayBuffer one_way_buffer(numbers);
  std::istream one_way(&one_way_buffer);
  for (const nlohmann::json& kept : {read(numbers, kNumbers), read(seekable, kNumbers), read(one_way, kNumbers)}) {
    ASSERT_EQ(kept.size(), parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(kept[i].type(), parsed[i].type()) << i;
      EXPECT_EQ(kept[i].dump(), parsed[i].dump()) << i;
    }
  }

  // A number beyond a double's range is a fault of the text.
  EXPECT_THROW(read("[1,-1e400]", kNumbers), NotJson);

  // A text that starts with a byte order mark reads as without it.
  EXPECT_EQ(debug_render(read("\xef\xbb\xbf{\"a\":1}", kOuter)), R"(Object {"a": Number(1)})");

  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {R"({"items":[{"x":1},{"x":2})", {"begin", R"(Object {"x": Number(1)})", R"(Object {"x": Number(2)})"}},
      {R"({"items":[{"x":1}],"items":[{"x":2},{"x":tru}]})",
       {"begin", R"(Object {"x": Number(1)})", "begin", R"(Object {"x": Number(2)})"}},
      // Each item holds its own members alone, whatever the item before held.
      {R"({"items":[{"x":1,"z":0},{"q":1},{"x":"s"},{"x":2,"x":3},5,{"x":[]}]})",
       {"begin", R"(Object {"x": Number(1), ..})", "Object {..}", R"(Object {"x": String("s")})",
        R"(Object {"x": Number(3)})", "Number(5)", R"(Object {"x": Array [..]})"}},
      {R"({"items":[{"x":1},)" + nested(70) + R"(,{"x":3},{"x":)" + nested(70) + R"(}]})",
       {"begin", R"(Object {"x": Number(1)})", "too deep Array [..]", R"(Object {"x": Number(3)})",
        R"(too deep Object {"x": Array [..]})"}},
  };
  for (const Case& c : cases) {
    Collect whole, again, once;
    std::istringstream seekable_text(c.text);
    OneWayBuffer one_way_text(c.text);
    std::istream one_way_stream(&one_way_text);
    std::vector<std::string> faults;
    auto reads = [&](auto&& input, Collect& sink) {
      try {
        (void)read(input, kBody, {&kItems, &sink});
      } catch (const NotJson& e) {
        faults.push_back(e.message());
      }
    };
    reads(std::string_view(c.text), whole);
    reads(seekable_text, again);
    reads(one_way_stream, once);
    EXPECT_EQ(whole.lines, c.lines) << c.text;
    EXPECT_EQ(again.lines, c.lines) << c.text;
    EXPECT_EQ(once.lines, c.lines) << c.text;
    if (!faults.empty()) {
      EXPECT_EQ(faults.size(), 3u) << c.text;
      EXPECT_EQ(faults.front(), faults.back()) << c.text;
    }
  }
}

// A sink may take the items it is handed; the next item is read whole all the same.
TEST(JsonRead, ASinkMayTakeTheItems) {
  class Taking : public ItemSink {
   public:
    void begin() override {}
    void item(nlohmann::json& item, Depth) override { taken.push_back(std::move(item)); }
    std::vector<nlohmann::json> taken;
  } sink;
  (void)read(R"({"items":[{"x":1,"y":2},{"x":2},{"y":3}]})", kBody, {&kItems, &sink});
  ASSERT_EQ(sink.taken.size(), 3u);
  EXPECT_EQ(debug_render(sink.taken[0]), R"(Object {"x": Number(1), ..})");
  EXPECT_EQ(debug_render(sink.taken[1]), R"(Object {"x": Number(2)})");
  EXPECT_EQ(debug_render(sink.taken[2]), "Object {..}");
}

}  // namespace
}  // namespace tidewell::json
