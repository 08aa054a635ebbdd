#include "bridge/message_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::velloc {
namespace {

using Values = std::vector<std::string>;

// Feeds `pieces` in order; every piece must be taken.
Values feed_all(MessageSplitter& splitter, const std::vector<std::string>& pieces) {
  Values values;
  for (const std::string& piece : pieces)
    EXPECT_EQ(splitter.feed(piece, values), MessageSplitter::Fed::Taken) << ::testing::PrintToString(piece);
  return values;
}

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  for (std::size_t i = 1; i < depth; ++i) text += "}";
  return text;
}

const std::string kA = R"({"sender":"a","content":"caf)" "\xc3\xa9" R"(","chat_id":"c"})";
const std::string kB = R"({"sender":"b","content":"\ud83d\ude42 )" "\xf0\x9f\x99\x82" R"(","chat_id":"d"})";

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
      {"stray bytes before, between and after", "hello ] } \"" + kA + "junk\"}]" + kB + "tail",
       {kA, kB}},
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
    {
      MessageSplitter splitter;
      EXPECT_EQ(feed_all(splitter, {c.stream}), c.expected);
    }
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      MessageSplitter splitter;
      EXPECT_EQ(feed_all(splitter, {c.stream.substr(0, cut), c.stream.substr(cut)}), c.expected) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char b : c.stream) bytes.emplace_back(1, b);
    MessageSplitter splitter;
    EXPECT_EQ(feed_all(splitter, bytes), c.expected) << "one byte at a time";
  }
}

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
  struct Case {
    const char* name;
    std::string stream;
    Values expected;
  } cases[] = {
      {"exactly the bound", exactly + kA, {exactly, kA}},
      {"one byte more", one_more + kA, {kA}},
      {"a string that never ends, then an object", endless + "\"}" + kA, {kA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageSplitter splitter;
    Values values;
    std::size_t most_buffered = 0;
    for (std::size_t at = 0; at < c.stream.size(); at += 8192) {
      ASSERT_EQ(splitter.feed(std::string_view(c.stream).substr(at, 8192), values), MessageSplitter::Fed::Taken);
      most_buffered = std::max(most_buffered, splitter.buffered());
    }
    EXPECT_EQ(values, c.expected);
    EXPECT_LE(most_buffered, kMax);
    EXPECT_EQ(splitter.buffered(), 0u);
  }
}

}  // namespace
}  // namespace tidewell::velloc
