#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>

#include "platform/error.hpp"

namespace tidewell::log {
namespace {

using spdlog::level::level_enum;

class Capture {
 public:
  Capture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) { add_sink(sink_); }
  ~Capture() { remove_sink(sink_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  spdlog::sink_ptr sink_;
};

TEST(LogFormat, LineHasUtcTimeLevelInFiveColumnsAndTarget) {
  setup(std::string("info"), Colour::Never);
  Capture capture;
  church().info("Cache hit");
  bearer().error("bad");
  main().warn("careful");
  std::string text = capture.text();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  tidewell::church\] Cache hit\n)")))
      << text;
  EXPECT_NE(text.find("ERROR tidewell::bearer] bad\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARN  tidewell] careful\n"), std::string::npos) << text;
  setup(std::nullopt, Colour::Never);
}

TEST(LogFilter, UnsetMeansErrorsOnly) {
  setup(std::nullopt, Colour::Never);
  Capture capture;
  church().warn("hidden");
  church().error("shown");
  EXPECT_EQ(capture.text().find("hidden"), std::string::npos);
  EXPECT_NE(capture.text().find("shown"), std::string::npos);
}

TEST(LogFilter, ItemsApplyToTargetsAndTheMostSpecificWins) {
  struct Case {
    const char* filter;
    level_enum main, church, velloc;
  };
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
    Levels l = parse_filter(c.filter);
    EXPECT_EQ(l.main, c.main) << c.filter;
    EXPECT_EQ(l.church, c.church) << c.filter;
    EXPECT_EQ(l.velloc, c.velloc) << c.filter;
  }
}

TEST(LogFilter, UnreadableFilterIsIgnoredWithOneWarning) {
  for (const char* bad : {"loud", "tidewell::church=verbose", "=info"}) {
    EXPECT_THROW(parse_filter(bad), Error) << bad;
  }
  Capture capture;
  setup(std::string("loud"), Colour::Never);
  church().info("hidden");
  std::string text = capture.text();
  EXPECT_NE(text.find("WARN  tidewell] Ignoring the log filter TIDEWELL_LOG"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  setup(std::nullopt, Colour::Never);
}

}  // namespace
}  // namespace tidewell::log
