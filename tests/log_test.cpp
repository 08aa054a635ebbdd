#include "lib/log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "lib/error.hpp"
#include "log_capture.hpp"
#include "scripted_console.hpp"

namespace tidewell::log {
namespace {

using spdlog::level::level_enum;
using testing::LogCapture;

spdlog::logger& church() { return target("tidewell::church"); }

TEST(LogFormat, LineHasUtcTimeLevelInFiveColumnsAndTarget) {
  LogCapture capture("info");
  church().info("Cache hit");
  target("tidewell::bearer").error("bad");
  target("tidewell").warn("careful");
  std::string text = capture.text();
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  tidewell::church\] Cache hit\n)")))
      << text;
  EXPECT_NE(text.find("ERROR tidewell::bearer] bad\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  tidewell] careful\n"), std::string::npos) << text;
}

TEST(LogFilter, UnsetMeansErrorsOnly) {
  LogCapture capture;
  // Comes after the capture on purpose, because it replaces the filter the capture has set.
  setup(std::nullopt, Colour::Never);
  church().warn("hidden");
  church().error("shown");
  EXPECT_EQ(capture.text().find("hidden"), std::string::npos);
  EXPECT_NE(capture.text().find("shown"), std::string::npos);
}

TEST(LogFilter, ItemsApplyToTargetsAndTheMostSpecificWins) {
  struct Case {
    const char* filter;
    // The levels expected for the parent target and for two targets below it.
    level_enum main, church, velloc;
  };
  // A target that no item covers stays at err. The third and fourth rows hold the same items in
  // either order, so the longer name must win by being more specific and not by its position. The
  // fourth also has a blank after the comma.
  const Case cases[] = {
      {"info", level_enum::info, level_enum::info, level_enum::info},
      {"tidewell::church=debug", level_enum::err, level_enum::debug, level_enum::err},
      {"tidewell=warn,tidewell::velloc=off", level_enum::warn, level_enum::warn, level_enum::off},
      {"tidewell::velloc=off, tidewell=warn", level_enum::warn, level_enum::warn, level_enum::off},
      {"trace,tidewell::church=error", level_enum::trace, level_enum::err, level_enum::trace},
      {"INFO", level_enum::info, level_enum::info, level_enum::info},
      {"", level_enum::err, level_enum::err, level_enum::err},
  };
  for (const Case& c : cases) {
    Filter f = parse_filter(c.filter);
    EXPECT_EQ(f.level_for("tidewell"), c.main) << c.filter;
    EXPECT_EQ(f.level_for("tidewell::church"), c.church) << c.filter;
    EXPECT_EQ(f.level_for("tidewell::velloc"), c.velloc) << c.filter;
  }
}

TEST(LogFilter, TargetsRegisteredAfterSetupGetTheirLevelAndTheSinks) {
  // The names share their first letters on purpose. "tidewell::lateral" begins with the text
  // "tidewell::late" but is not below it, so a plain prefix comparison would wrongly let its line
  // through.
  LogCapture capture("tidewell::late=info,tidewell::latent=off");
  target("tidewell::late").info("registered after setup");
  target("tidewell::late::child").info("below it");
  target("tidewell::latent").error("switched off");
  target("tidewell::lateral").info("not covered");
  const std::string text = capture.text();
  EXPECT_NE(text.find("INFO  tidewell::late] registered after setup\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO  tidewell::late::child] below it\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("switched off"), std::string::npos) << text;
  EXPECT_EQ(text.find("not covered"), std::string::npos) << text;
  // Compares addresses: asking twice for a name must give the same logger, not a second one.
  EXPECT_EQ(&target("tidewell::late"), &target("tidewell::late"));
}

TEST(LogFilter, UnreadableFilterIsIgnoredWithOneWarning) {
  // An unknown level alone, an unknown level for a target, and a level with an empty target name.
  for (const char* bad : {"loud", "tidewell::church=verbose", "=info"}) {
    EXPECT_THROW(parse_filter(bad), Error) << bad;
  }
  LogCapture capture;
  // Unlike parse_filter, setup must not throw on a bad filter. It warns, and the info line stays
  // hidden.
  setup(std::string("loud"), Colour::Never);
  church().info("hidden");
  std::string text = capture.text();
  EXPECT_NE(text.find("WARN  tidewell] Ignoring the log filter TIDEWELL_LOG"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

// The lines of standard error go to the console, whole, each between the bottom line's clearing
// and its drawing again; plain when standard error is no terminal.
TEST(LogOutput, LinesGoToTheConsoleAroundTheBottomLine) {
  LogCapture capture("info");
  testing::ScriptedConsole terminal(testing::ScriptedConsole::Setup{true, true, false, 80});
  struct Back {
    ~Back() { set_console(nullptr); }
  } back;
  set_console(&terminal);
  setup(std::string("info"), Colour::Auto);

  class Bar : public BottomLine {
   public:
    explicit Bar(console::Console& console) : console_(console) {}
    void clear() override { console_.write(console::Stream::Error, "<clear>"); }
    void redraw() override { console_.write(console::Stream::Error, "<redraw>"); }

   private:
    console::Console& console_;
  } bar(terminal);

  target("tidewell::log_test").info("one");
  set_bottom_line(&bar);
  target("tidewell::log_test").error("two\nlines");
  unset_bottom_line(&bar);
  target("tidewell::log_test").warn("three");
  const std::string time = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";
  EXPECT_TRUE(std::regex_match(terminal.error(), std::regex(time + R"(INFO  tidewell::log_test\] one\n<clear>)" + time +
                                                            R"(ERROR tidewell::log_test\] two\\u\{a\}lines\n<redraw>)" +
                                                            time + R"(WARN  tidewell::log_test\] three\n)")))
      << terminal.error();
  EXPECT_EQ(terminal.output(), "");
}

TEST(CapturedLogs, NestedCapturesPutBackTheFilterBeforeThemOnEveryWayOut) {
  LogCapture outer("info");
  try {
    // The exception destroys this capture while the stack unwinds. If its "off" stayed in force,
    // the line logged after the catch would be missing from the outer capture.
    LogCapture inner("off");
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  church().info("after the inner capture");
  EXPECT_NE(outer.text().find("] after the inner capture\n"), std::string::npos) << outer.text();
  {
    LogCapture inner("info");
    church().info("seen by both");
    // Gives bare messages, without the time, level and target. The inner capture holds only what
    // was logged during its own life.
    EXPECT_EQ(inner.messages(level_enum::info, "tidewell::church"), std::vector<std::string>{"seen by both"});
  }
  church().info("seen by the outer one only");
  // The outer capture also has the middle message, so a nested capture listens in addition to the
  // outer one.
  EXPECT_EQ(outer.messages("tidewell::church"),
            (std::vector<std::string>{"after the inner capture", "seen by both", "seen by the outer one only"}));
}

}  // namespace
}  // namespace tidewell::log
