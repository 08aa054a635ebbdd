#include "service/origins.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace tidewell::origins {
namespace {

// A refused origin says what was wrong, quotes the value (a short excerpt of a long one) and
// shows the form an origin is written in.
TEST(OriginsTest, ARefusedValueIsQuotedShortWithTheFormExpected) {
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"localhost:41583", "SERVICE_ORIGIN is not a valid origin: 'localhost:41583'"},
      {"https://svc.example/path",
       "SERVICE_ORIGIN must be an origin (scheme, host and port only): "
       "'https://svc.example/path'"},
      {"http://svc.example",
       "SERVICE_ORIGIN must use https (plain http is allowed for loopback hosts only): "
       "'http://svc.example'"},
      {"https://svc.example/\x1b[2J" + std::string(1 << 20, 'p'),
       "SERVICE_ORIGIN is not a valid origin: 'https://svc.example/\\u{1b}[2J" + std::string(36, 'p') +
           "... (1048540 more bytes)'"},
  };
  for (const auto& c : cases) {
    try {
      parse_origin("SERVICE_ORIGIN", c.value);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.causes(), std::vector<std::string>{kOriginForm});
      EXPECT_NE(e.display().find("https://host[:port]"), std::string::npos) << e.display();
    }
  }
}

}  // namespace
}  // namespace tidewell::origins
