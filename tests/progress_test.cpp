#include "platform/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tidewell::progress {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

const std::string kClear = "\r\x1b[2K";

TEST(ProgressBar, RedrawsAtMostOncePerIntervalWhateverTheCount) {
  clock::FixedClock clock(clock::Instant{} + 1000h);
  std::ostringstream out;
  {
    Bar bar(5000, {Draw::Always, &out, &clock});
    EXPECT_EQ(count(out.str(), kClear), 1) << "drawn once at the start";
    for (int i = 0; i < 1000; ++i) bar.inc();
    clock.set(clock.now() + 49ms);
    bar.inc();
    EXPECT_EQ(count(out.str(), kClear), 1);
    clock.set(clock.now() + 1ms);
    bar.inc();
    EXPECT_EQ(count(out.str(), kClear), 2);
    EXPECT_NE(out.str().find("1002/5000"), std::string::npos) << out.str();
    bar.finish();
    std::string finished = out.str();
    EXPECT_EQ(finished.substr(finished.rfind(kClear)), kClear + Bar::render(5000, 5000, 0ns) + "\n")
        << "left drawn complete, and later output starts on a new line";
    clock.set(clock.now() + 1s);
    bar.inc();
  }
  EXPECT_EQ(count(out.str(), kClear), 3) << "nothing after finish, also not from the destructor";
}

// A slow first item shows as 1/N while it runs, however soon after the bar it starts.
TEST(ProgressBar, StartOfTheFirstItemIsDrawnAtOnce) {
  clock::FixedClock clock(clock::Instant{} + 1000h);
  std::ostringstream out;
  Bar bar(7, {Draw::Always, &out, &clock});
  bar.start(0);
  EXPECT_NE(out.str().find(Bar::render(1, 7, 0ns)), std::string::npos) << out.str();
  bar.start(1);
  EXPECT_EQ(count(out.str(), kClear), 2) << "later starts are throttled";
  EXPECT_EQ(bar.position(), 2u);
  bar.start(0);
  EXPECT_EQ(bar.position(), 2u) << "never goes back";
  bar.start(99);
  EXPECT_EQ(bar.position(), 7u);
}

// Persons passed over leave the bar short; finishing still shows it complete.
TEST(ProgressBar, FinishShowsCompleteEvenWhenItemsWerePassedOver) {
  clock::FixedClock clock(clock::Instant{});
  std::ostringstream out;
  Bar bar(4, {Draw::Always, &out, &clock});
  bar.start(0);
  bar.finish();
  EXPECT_NE(out.str().find(" 4/4 100% "), std::string::npos) << out.str();
  EXPECT_EQ(out.str().back(), '\n');
}

TEST(ProgressBar, DestructorClearsAndNeverWritesWhenNotDrawing) {
  clock::FixedClock clock(clock::Instant{});
  std::ostringstream drawn, hidden;
  {
    Bar bar(3, {Draw::Always, &drawn, &clock});
    bar.inc();
  }
  EXPECT_EQ(drawn.str().substr(drawn.str().size() - kClear.size()), kClear);
  {
    Bar bar(3, {Draw::Never, &hidden, &clock});
    clock.set(clock.now() + 1s);
    bar.inc(3);
    bar.finish();
  }
  EXPECT_EQ(hidden.str(), "");
}

TEST(ProgressBar, ShowsPositionPercentageElapsedAndEta) {
  struct Case {
    std::uint64_t position, length;
    std::chrono::nanoseconds elapsed;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {3, 10, 3s, {" 3/10 ", " 30% ", "00:00:03", "ETA 00:00:07"}},
      {0, 10, 0s, {" 0/10 ", "  0% ", "ETA --:--:--"}},
      {10, 10, 3725s, {"10/10", "100%", "01:02:05", "ETA 00:00:00"}},
      {0, 0, 0s, {"0/0", "100%"}},
  };
  for (const auto& c : cases) {
    std::string text = Bar::render(c.position, c.length, c.elapsed);
    for (const auto& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

TEST(ProgressBar, PositionStopsAtLength) {
  std::ostringstream out;
  Bar bar(4, {Draw::Never, &out, nullptr});
  bar.inc(3);
  bar.inc(5);
  EXPECT_EQ(bar.position(), 4u);
}

}  // namespace
}  // namespace tidewell::progress
