/*
 * Pins the exact text an Error shows, whose layout changes between no cause, one cause and
 * several, and the order in which wrap chains causes.
 */
#include "lib/error.hpp"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

TEST(ErrorDisplay, MessageAloneIsOneLine) { EXPECT_EQ(Error("boom").display(), "boom"); }

TEST(ErrorDisplay, OneCauseIsIndentedByFourBlanks) {
  Error e("outer", {"inner\nsecond line"});
  EXPECT_EQ(e.display(), "outer\n\nCaused by:\n    inner\n    second line");
}

TEST(ErrorDisplay, SeveralCausesAreNumberedInFiveColumns) {
  // The second line of "b" gets seven blanks, four before the number and three for "1: ", so it
  // lines up under the text.
  Error e("outer", {"a", "b\nb2"});
  EXPECT_EQ(e.display(), "outer\n\nCaused by:\n    0: a\n    1: b\n       b2");
}

TEST(ErrorDisplay, WrapKeepsTheChainOutermostFirst) {
  Error inner = Error::wrap("middle", Error("root"));
  Error outer = Error::wrap("top", inner);
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"middle", "root"}));
  Error from_std = Error::wrap("top", std::runtime_error("io"));
  EXPECT_EQ(from_std.display(), "top\n\nCaused by:\n    io");
}

TEST(ErrorDisplay, AnyExceptionShowsOursWithItsCausesAndOthersByWhat) {
  const Error ours("outer", {"inner"});
  // Through the base reference the causes must still be found from the object's real type.
  const std::exception& as_exception = ours;
  EXPECT_EQ(display(as_exception), "outer\n\nCaused by:\n    inner");
  EXPECT_EQ(display(std::runtime_error("disk full")), "disk full");
  EXPECT_EQ(display(std::bad_alloc()), std::bad_alloc().what());
}

}  // namespace
}  // namespace tidewell
