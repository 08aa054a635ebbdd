#include "lib/progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lib/log.hpp"
#include "scripted_console.hpp"

namespace tidewell::progress {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The carriage return goes back to the first column and the escape sequence erases the whole line,
// so a shorter text leaves no remains of a longer one.
const std::string kClear = "\r\x1b[2K";

TEST(ProgressBar, RedrawsAtMostOncePerIntervalWhateverTheCount) {
  clock::FixedClock clock(clock::Instant{} + 1000h);
  testing::ScriptedConsole out;
  {
    Bar bar(5000, {Draw::Always, &out, &clock});
    EXPECT_EQ(count(out.error(), kClear), 1) << "drawn once at the start";
    for (int i = 0; i < 1000; ++i) bar.inc();
    clock.set(clock.now() + 49ms);
    bar.inc();
    EXPECT_EQ(count(out.error(), kClear), 1);
    clock.set(clock.now() + 1ms);
    bar.inc();
    EXPECT_EQ(count(out.error(), kClear), 2);
    EXPECT_NE(out.error().find("1002/5000"), std::string::npos) << out.error();
    bar.finish();
    std::string finished = out.error();
    EXPECT_EQ(finished.substr(finished.rfind(kClear)), kClear + Bar::render(5000, 5000, 0ns) + "\n")
        << "left drawn complete, and later output starts on a new line";
    clock.set(clock.now() + 1s);
    bar.inc();
  }
  EXPECT_EQ(count(out.error(), kClear), 3) << "nothing after finish, also not from the destructor";
}

// A slow first item shows as 1/N while it runs, however soon after the bar it starts.
TEST(ProgressBar, StartOfTheFirstItemIsDrawnAtOnce) {
  clock::FixedClock clock(clock::Instant{} + 1000h);
  testing::ScriptedConsole out;
  Bar bar(7, {Draw::Always, &out, &clock});
  bar.start(0);
  EXPECT_NE(out.error().find(Bar::render(1, 7, 0ns)), std::string::npos) << out.error();
  bar.start(1);
  EXPECT_EQ(count(out.error(), kClear), 2) << "later starts are throttled";
  EXPECT_EQ(bar.position(), 2u);
  bar.start(0);
  EXPECT_EQ(bar.position(), 2u) << "never goes back";
  bar.start(99);
  EXPECT_EQ(bar.position(), 7u);
}

// Persons passed over leave the bar short; finishing still shows it complete.
TEST(ProgressBar, FinishShowsCompleteEvenWhenItemsWerePassedOver) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole out;
  Bar bar(4, {Draw::Always, &out, &clock});
  bar.start(0);
  bar.finish();
  EXPECT_NE(out.error().find(" 4/4 100% "), std::string::npos) << out.error();
  EXPECT_EQ(out.error().back(), '\n');
}

TEST(ProgressBar, DestructorClearsAndNeverWritesWhenNotDrawing) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole drawn, hidden;
  {
    Bar bar(3, {Draw::Always, &drawn, &clock});
    bar.inc();
  }
  EXPECT_EQ(drawn.error().substr(drawn.error().size() - kClear.size()), kClear);
  {
    Bar bar(3, {Draw::Never, &hidden, &clock});
    clock.set(clock.now() + 1s);
    bar.inc(3);
    bar.finish();
  }
  EXPECT_EQ(hidden.error(), "");
}

TEST(ProgressBar, ShowsPositionPercentageElapsedAndEta) {
  struct Case {
    std::uint64_t position, length;
    std::chrono::nanoseconds elapsed;
    std::vector<std::string> parts;
  };
  // 3 items in 3 s leave 7 items at 1 s each, hence 7 s. 3725 s is 1 h, 2 min and 5 s. At position
  // 0 there is no rate to estimate from, so dashes stand in, and a length of 0 counts as complete.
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

// Whatever the width, a drawing never reaches the terminal's last column, also once a "^C" is
// echoed after it; what must go goes in order: the elapsed time, the estimate, the bar, then
// the text is cut.
TEST(ProgressBar, FitsTheWidthDroppingTheLeastNeededFirst) {
  struct Case {
    unsigned columns;
    std::vector<std::string> shown, left_out;
  };
  const Case cases[] = {
      {200, {"timelines [", "#-", "]  7/23  30% 00:00:04 ETA 00:00:09"}, {}},
      {80, {"timelines [", "]  7/23  30% 00:00:04 ETA 00:00:09"}, {}},
      {50, {"timelines [", "]  7/23  30% ETA 00:00:09"}, {"00:00:04"}},
      {40, {"timelines [", "]  7/23  30%"}, {"ETA", "00:00:04"}},
      {30, {"timelines  7/23  30%"}, {"[", "ETA", "00:00:04"}},
      {12, {"timelines"}, {"[", "%"}},
      {1, {}, {"t"}},
      {0, {}, {"t"}},
  };
  for (const Case& c : cases) {
    std::string text = Bar::render(7, 23, 4s, "timelines", c.columns);
    SCOPED_TRACE(::testing::Message() << c.columns << " columns: \"" << text << "\"");
    EXPECT_LE(text.size() + 3, std::max(c.columns, 3u));
    for (const auto& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const auto& part : c.left_out) EXPECT_EQ(text.find(part), std::string::npos) << part;
  }
  for (unsigned columns = 1; columns <= 160; ++columns) {
    EXPECT_LT(Bar::render(12345, 23456, 4000s, "timelines", columns).size(), columns);
    EXPECT_LT(Bar::render(3, 10, 4s, "", columns).size(), columns);
  }
  // The bar's cells are filled in proportion, however many there are.
  for (unsigned columns : {60u, 80u, 120u}) {
    std::string text = Bar::render(1, 2, 1s, "", columns);
    auto open = text.find('['), close = text.find(']');
    std::string cells = text.substr(open + 1, close - open - 1);
    EXPECT_EQ(std::count(cells.begin(), cells.end(), '#'), static_cast<long>(cells.size() / 2)) << text;
  }
}

TEST(ProgressBar, DrawsItsLabelAtTheGivenWidth) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole out;
  Options options{Draw::Always, &out, &clock};
  options.label = "timelines";
  options.columns = 44;
  Bar bar(9, options);
  bar.start(0);
  EXPECT_EQ(out.error().substr(out.error().rfind(kClear)), kClear + Bar::render(1, 9, 0ns, "timelines", 44));
}

// While drawn, the bar is the log's bottom line: a log line on standard error is preceded by
// the bar's line being cleared and followed by the bar drawn again; once finished, not.
TEST(ProgressBar, LogLinesPassAboveTheBarWhileItIsDrawn) {
  clock::FixedClock clock(clock::Instant{});
  spdlog::logger& logger = log::target("tidewell::progress_test");
  testing::ScriptedConsole out;
  {
    Bar bar(3, {Draw::Always, &out, &clock});
    bar.start(0);
    const std::string before = out.error();
    logger.error("a line above the bar");
    EXPECT_EQ(out.error(), before + kClear + kClear + Bar::render(1, 3, 0ns));
    bar.finish();
    const std::string finished = out.error();
    logger.error("a line below the finished bar");
    EXPECT_EQ(out.error(), finished);
  }
  testing::ScriptedConsole hidden;
  {
    Bar bar(3, {Draw::Never, &hidden, &clock});
    logger.error("no bar drawn");
  }
  EXPECT_EQ(hidden.error(), "");
  // An unfinished bar stops being the bottom line when it goes.
  const std::string gone = out.error();
  { Bar bar(3, {Draw::Always, &out, &clock}); }
  const std::string after = out.error();
  logger.error("after the bar");
  EXPECT_EQ(out.error(), after);
  EXPECT_NE(after, gone);
}

// Auto draws only when the console's standard error is a terminal, and fits the width the
// console gives at each drawing, so a resized terminal is followed.
TEST(ProgressBar, AutoDrawsOnATerminalAtTheWidthItHasNow) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole piped(testing::ScriptedConsole::Setup{true, true, false, 100});
  {
    Bar bar(3, {Draw::Auto, &piped, &clock});
    bar.start(0);
    bar.finish();
  }
  EXPECT_EQ(piped.error(), "");

  testing::ScriptedConsole terminal(testing::ScriptedConsole::Setup{false, false, true, 44});
  Options options{Draw::Auto, &terminal, &clock};
  options.label = "timelines";
  Bar bar(9, options);
  bar.start(0);
  EXPECT_EQ(terminal.error().substr(terminal.error().rfind(kClear)), kClear + Bar::render(1, 9, 0ns, "timelines", 44));
  terminal.set_columns(120);
  clock.set(clock.now() + 1s);
  bar.inc();
  EXPECT_EQ(terminal.error().substr(terminal.error().rfind(kClear)), kClear + Bar::render(2, 9, 1s, "timelines", 120));
  // Narrower than the last drawing: the row it wrapped onto above the bar is cleared too.
  ASSERT_GT(Bar::render(2, 9, 1s, "timelines", 120).size(), kDefaultColumns);
  terminal.set_columns(std::nullopt);
  clock.set(clock.now() + 1s);
  bar.inc();
  EXPECT_EQ(terminal.error().substr(terminal.error().rfind(kClear)),
            kClear + "\x1b[A\x1b[2K" + Bar::render(3, 9, 2s, "timelines", kDefaultColumns));
  EXPECT_EQ(terminal.output(), "") << "the bar stays off standard output";
}

TEST(ProgressBar, PositionStopsAtLength) {
  testing::ScriptedConsole out;
  Bar bar(4, {Draw::Never, &out, nullptr});
  bar.inc(3);
  bar.inc(5);
  EXPECT_EQ(bar.position(), 4u);
}

}  // namespace
}  // namespace tidewell::progress

namespace tidewell::progress {
namespace {

using namespace std::chrono_literals;

// The estimate counts the time per item over the items done in this run only.
TEST(ProgressBar, TheEstimateCountsOnlyWhatThisRunDid) {
  struct Case {
    std::uint64_t position, passed_over;
    std::chrono::seconds elapsed;
    std::string estimate;
  };
  for (const Case& c : {Case{60, 50, 10s, "ETA 00:00:40"}, Case{60, 0, 60s, "ETA 00:00:40"},
                        Case{50, 50, 10s, "ETA --:--:--"}, Case{100, 99, 1s, "ETA 00:00:00"}}) {
    const std::string text = Bar::render(c.position, 100, c.elapsed, "timelines", 120, c.passed_over);
    EXPECT_NE(text.find(c.estimate), std::string::npos) << text;
  }
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole out;
  Bar bar(100, {Draw::Always, &out, &clock});
  bar.pass_over(50);
  bar.start(50);
  clock.set(clock.now() + 10s);
  bar.inc(9);
  EXPECT_EQ(out.error().substr(out.error().rfind(kClear)), kClear + Bar::render(60, 100, 10s, {}, 80, 50));
}

// Every drawing, of the bar or of a status, waiting or not, leaves the last column free after
// an echoed "^C".
TEST(ProgressBar, EveryDrawingLeavesTheLastColumnFree) {
  for (unsigned columns = 1; columns <= 160; ++columns) {
    for (std::uint64_t position : {0u, 7u, 1354u}) {
      // Room for an echoed "^C" before the last column.
      EXPECT_LE(Bar::render(position, 1354, 3723s, "timelines", columns).size() + 3, std::max(columns, 3u)) << columns;
      EXPECT_LE(Bar::render(position, 1354, 3723s, "timelines", columns, 0, "waiting for the service, 12 s").size() + 3,
                std::max(columns, 3u))
          << columns;
    }
    EXPECT_LE(Bar::render_status("Getting the people list", 12s, columns, "waiting for the service, 12 s").size() + 3,
              std::max(columns, 3u));
  }
}

// With nothing advancing, the bar renews its drawing on its own: the elapsed time moves, and
// after a few seconds it says how long it has waited, until the next item comes.
TEST(ProgressBar, AStalledBarKeepsTimeAndSaysItWaits) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole out;
  Options options{Draw::Always, &out, &clock};
  options.tick = 5ms;
  options.waiting = "waiting for the service";
  auto drawn = [&] {
    auto lock = log::lock_standard_error();
    return out.error();
  };
  auto eventually_drawn = [&](const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (drawn().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  Bar bar(10, options);
  bar.start(0);
  {
    auto lock = log::lock_standard_error();
    clock.set(clock.now() + 3s);
  }
  EXPECT_TRUE(eventually_drawn(Bar::render(1, 10, 3s, {}, 80))) << drawn();
  {
    auto lock = log::lock_standard_error();
    clock.set(clock.now() + 9s);
  }
  EXPECT_TRUE(eventually_drawn(Bar::render(1, 10, 12s, {}, 80, 0, "waiting for the service, 12 s"))) << drawn();
  {
    auto lock = log::lock_standard_error();
    clock.set(clock.now() + 1s);
  }
  bar.start(1);
  EXPECT_EQ(drawn().substr(drawn().rfind(kClear)), kClear + Bar::render(2, 10, 13s, {}, 80)) << "an answer came";
  bar.finish();
}

TEST(ProgressBar, AStatusIsOneLineOfTextClearedWhenItGoes) {
  clock::FixedClock clock(clock::Instant{});
  testing::ScriptedConsole out;
  {
    Options options{Draw::Always, &out, &clock};
    options.shape = Shape::Status;
    options.label = "Getting the people list";
    Bar status(0, options);
    EXPECT_EQ(out.error(), kClear + "Getting the people list 00:00:00");
  }
  EXPECT_EQ(out.error().substr(out.error().rfind(kClear)), kClear);
}

}  // namespace
}  // namespace tidewell::progress
