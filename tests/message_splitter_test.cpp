#include "bridge/message_splitter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tidewell::velloc {
namespace {

using Values = std::vector<std::string>;

// Feeds `pieces` in order; every piece must be taken.
Values feed_all(MessageSplitter& splitter, const std::vector<std::string>& pieces) {
  // The helper returns a value, so it has to use EXPECT: a gtest ASSERT needs a function returning
  // void.
  Values values;
  for (const std::string& piece : pieces)
    EXPECT_EQ(splitter.feed(piece, values), MessageSplitter::Fed::Taken) << ::testing::PrintToString(piece);
  return values;
}

// Builds `depth` objects one inside the other: nested(1) is {} and nested(2) is {"a":{}}. Both
// loops start at 1 because the innermost {} is itself one level.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  for (std::size_t i = 1; i < depth; ++i) text += "}";
  return text;
}

// Expects `expected` from `stream` however it is cut: whole, in two at every byte boundary,
// and one byte at a time.
void expect_everywhere(const std::string& stream, const Values& expected,
                       std::size_t max_value_size = MessageSplitter::kMaxValueSize) {
  {
    MessageSplitter splitter(max_value_size);
    EXPECT_EQ(feed_all(splitter, {stream}), expected);
  }
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    MessageSplitter splitter(max_value_size);
    EXPECT_EQ(feed_all(splitter, {stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char b : stream) bytes.emplace_back(1, b);
  MessageSplitter splitter(max_value_size);
  EXPECT_EQ(feed_all(splitter, bytes), expected) << "one byte at a time";
}

const std::string kA = R"({"sender":"a","content":"caf)"
                       "\xc3\xa9"
                       R"(","chat_id":"c"})";
const std::string kB = R"({"sender":"b","content":"\ud83d\ude42 )"
                       "\xf0\x9f\x99\x82"
                       R"(","chat_id":"d"})";

// The same objects come out however the stream is cut: whole, at every single byte boundary,
// and one byte at a time.
TEST(MessageSplitter, YieldsEachObjectOnceWhereverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::string stream;
    Values expected;
  } cases[] = {
      {"one object", kA, {kA}},
      {"object and newline", kA + "\n", {kA}},
      {"two objects run together", kA + kB, {kA, kB}},
      {"white space around and between", " \r\n\t" + kA + "\n\n " + kB + "\r\n", {kA, kB}},
      {"stray bytes before, between and after", "hello ] } \"" + kA + "junk\"}]" + kB + "tail", {kA, kB}},
      {"brackets and quotes inside strings", R"({"c":"}{\"]["} {"d":"\\"})", {R"({"c":"}{\"]["})", R"({"d":"\\"})"}},
      {"nested objects and arrays", R"({"a":[{"b":[1,{}]},"]"],"c":{}})", {R"({"a":[{"b":[1,{}]},"]"],"c":{}})"}},
      {"a top-level array gives up its objects", R"([{"a":1},{"b":2}])", {R"({"a":1})", R"({"b":2})"}},
      {"strings and numbers outside objects are passed over", R"("x" 12 true null [] {"a":1})", {R"({"a":1})"}},
      {"an unfinished object is kept back", kA + R"({"sender":"b","cont)", {kA}},
      {"nested 64 deep is read", nested(64) + kA, {nested(64), kA}},
      {"nested 65 deep is dropped to its end", nested(65) + kA, {kA}},
      {"far too deep is dropped to its end", nested(1000) + kB + nested(2), {kB, nested(2)}},
      {"mismatched brackets are left to the parser", R"({"a":[1}] {"b":2})", {R"({"a":[1}])", R"({"b":2})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_everywhere(c.stream, c.expected);
  }
}

// Where a stream's objects stop reading as JSON, the next object that begins after the broken
// one's '{' and reads to its end comes out, and every object after it.
TEST(MessageSplitter, FindsTheNextObjectAfterABrokenOne) {
  struct Case {
    const char* name;
    std::string stream;
    Values expected;
  } cases[] = {
      {"a stray brace on a line of its own", "{\n" + kA + "\n" + kB + "\n", {kA, kB}},
      {"a stray brace right before an object", "{" + kA + kB, {kA, kB}},
      {"stray braces and a stray quote", "{ {\"\n{\n" + kA, {kA}},
      {"cut off in a string, then a line",
       R"({"sender":"a","content":"ha)"
       "\n" +
           kA,
       {kA}},
      {"cut off in a string, the next object at once", R"({"sender":"a","content":"ha)" + kA + kB, {kA, kB}},
      {"cut off after a member", R"({"sender":"a",)" + kA, {kA}},
      {"cut off after a name", "{\"sender\"\n" + kA, {kA}},
      // Until the line after it, the object that follows reads as the cut-off one's value.
      {"cut off where a value goes",
       R"({"a":[1,{"b":)"
       "\n" +
           kA + "\n" + kB,
       {kA, kB}},
      {"braces in the strings of a broken object",
       R"({"content":"} { \"x\": {", oops)" + kA + R"({"c":"{"} )",
       {kA, R"({"c":"{"})"}},
      {"two values with no comma between", R"({"a":1 2})" + kA, {kA}},
      {"a name without quotes", R"({sender:"a"})" + kA, {kA}},
      {"a raw control character in a string", "{\"a\":\"x\ty\"}" + kA, {kA}},
      {"an object inside a broken one", R"({"x":)" + kA + " oops\n" + kB, {kA, kB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_everywhere(c.stream, c.expected);
  }
}

// An object dropped for its size is still followed to its end, so nothing in its tail (a
// brace in a string, objects within it) is taken for the start of a message.
TEST(MessageSplitter, FollowsAnObjectDroppedForItsSizeToItsEnd) {
  constexpr std::size_t kBound = 100;
  const std::string head = R"({"content":")" + std::string(kBound, 'x');
  struct Case {
    const char* name;
    std::string stream;
    Values expected;
  } cases[] = {
      {"a brace in the tail of a string",
       head +
           R"({ \"a\": {"})"
           "\n" +
           kA + kB,
       {kA, kB}},
      {"a message quoted in its tail", head + R"(","quoted":)" + nlohmann::json(kA).dump() + "}\n" + kB, {kB}},
      {"objects in its tail", head + R"(","more":[{"a":1},{"b":{}}]})" + kA, {kA}},
      {"cut off in a string with a brace, then a line", head + "{\n" + kA + kB, {kA, kB}},
      {"cut off after a member, then a line", head + "\",\n" + kA, {kA}},
      {"cut off in a string, the next object at once", head + kA + kB, {kA, kB}},
      {"cut off in a string with braces, the next object at once", head + "{ {" + kA + kB, {kA, kB}},
      {"a stray brace, then more than the bound of messages", "{\n" + kA + kB + kA + kB, {kA, kB, kA, kB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_everywhere(c.stream, c.expected, kBound);
  }
}

// A refusal covers the whole piece: no values are added and the buffered count stays put. Some
// rows turn bad only together with what came before, such as \xe0, a fine start alone, followed by
// \x80\x80, which makes the character overlong.
TEST(MessageSplitter, RefusesAPieceThatIsNotUtf8AndStaysAsBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // fed first, each taken
    std::string refused;
  } cases[] = {
      {"inside an object", {R"({"a":"x)"}, "\xc3\x28"},
      {"between objects", {kA}, "\xff"},
      {"a stray continuation byte", {R"({"a":"x)"}, "\x80"},
      {"a character left unfinished, then a wrong byte", {"{\"a\":\"\xe2\x82"}, "x"},
      {"an overlong form split over two pieces", {"{\"a\":\"\xe0"}, "\x80\x80"},
      {"a surrogate", {R"({"a":")"}, "\xed\xa0\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageSplitter splitter;
    Values before = feed_all(splitter, c.taken);
    const std::size_t buffered = splitter.buffered();
    Values values;
    EXPECT_EQ(splitter.feed(c.refused, values), MessageSplitter::Fed::NotUtf8);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(splitter.buffered(), buffered);
  }
  // Nothing of the refused piece was taken: the object goes on where it stood.
  MessageSplitter splitter;
  Values values;
  ASSERT_EQ(splitter.feed(R"({"a":"x)", values), MessageSplitter::Fed::Taken);
  // The first two bytes would finish the object, but the \xff after them voids the piece, so no
  // value appears. The next piece then follows the x directly and gives "xy".
  ASSERT_EQ(splitter.feed("\"}\xff", values), MessageSplitter::Fed::NotUtf8);
  ASSERT_EQ(splitter.feed("y\"}", values), MessageSplitter::Fed::Taken);
  EXPECT_EQ(values, Values{R"({"a":"xy"})"});
}

TEST(MessageSplitter, ClearForgetsTheUnfinishedObjectAndCharacter) {
  MessageSplitter splitter;
  Values values;
  ASSERT_EQ(splitter.feed(R"({"a":)", values), MessageSplitter::Fed::Taken);
  splitter.clear();
  EXPECT_EQ(splitter.buffered(), 0u);
  // Had the object survived the clear, "1}" would complete it and {"a":1} would come out first.
  // Now those two bytes are stray and are passed over.
  ASSERT_EQ(splitter.feed(R"(1}{"b":2})", values), MessageSplitter::Fed::Taken);
  EXPECT_EQ(values, Values{R"({"b":2})"});

  ASSERT_EQ(splitter.feed("{\"a\":\"\xc3", values), MessageSplitter::Fed::Taken);
  splitter.clear();
  EXPECT_EQ(splitter.feed("\xa9\"}", values), MessageSplitter::Fed::NotUtf8)
      << "the second half of a character from before is a stray byte now";
}

// An object without an end costs at most kMaxValueSize bytes; the stream recovers at the next
// object after it.
TEST(MessageSplitter, DropsAnObjectLongerThanTheBound) {
  constexpr std::size_t kMax = MessageSplitter::kMaxValueSize;
  const std::string head = R"({"content":")";
  const std::string exactly = head + std::string(kMax - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exactly.size(), kMax);
  const std::string one_more = head + std::string(kMax - head.size() - 1, 'x') + "\"}";
  const std::string endless = head + std::string(3 * kMax, 'x');
  Values many;
  std::string many_lines;
  while (many_lines.size() <= kMax) {
    many.push_back(many.size() % 2 ? kA : kB);
    many_lines += many.back() + "\n";
  }
  struct Case {
    const char* name;
    std::string stream;
    Values expected;
  } cases[] = {
      {"exactly the bound", exactly + kA, {exactly, kA}},
      {"one byte more", one_more + kA, {kA}},
      {"a string that never ends, then an object", endless + "\"}" + kA, {kA}},
      {"over the bound, with braces in its tail",
       one_more.substr(0, one_more.size() - 2) +
           R"({ \"a\": {"})"
           "\n" +
           kA + kB,
       {kA, kB}},
      {"one byte more, with objects in its tail",
       one_more.substr(0, one_more.size() - 1) + R"(,"more":[{"a":1}]})" + kA,
       {kA}},
      {"a stray brace, then more than the bound of messages", "{\n" + many_lines, many},
      {"over the bound and cut off in a string, the next object at once", endless + "{" + kA + kB, {kA, kB}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{8192}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      MessageSplitter splitter;
      Values values;
      std::size_t most_buffered = 0;
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        ASSERT_EQ(splitter.feed(std::string_view(c.stream).substr(at, piece), values), MessageSplitter::Fed::Taken);
        most_buffered = std::max(most_buffered, splitter.buffered());
      }
      EXPECT_EQ(values, c.expected);
      EXPECT_LE(most_buffered, kMax);
      EXPECT_EQ(splitter.buffered(), 0u);
    }
  }
}

}  // namespace
}  // namespace tidewell::velloc
