#include "lib/loopback.hpp"

#include <gtest/gtest.h>

#include "service/origins.hpp"
#include "lib/error.hpp"

namespace tidewell::loopback {
namespace {

TEST(Loopback, OnlyThisMachinesNamesAndAddresses) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"[::1]", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"127.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"127.1", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[::2]", false},
      {"", false},
      {"127.0.0.256", false},
      {"0x7f.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(Loopback, OriginSettingsAllowPlainHttpOnlyToLoopback) {
  // The trailing slash is dropped from the result.
  EXPECT_EQ(origins::parse_origin("SERVICE_ORIGIN", "http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
  EXPECT_EQ(origins::parse_origin("SERVICE_ORIGIN", "http://localhost:9"), "http://localhost:9");
  for (const char* value : {"http://127.evil.example", "http://127.0.0.1.evil.example:80", "http://example.com"}) {
    try {
      origins::parse_origin("SERVICE_ORIGIN", value);
      // Reached when nothing was thrown; without it an accepted value would pass unnoticed.
      ADD_FAILURE() << "accepted " << value;
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind("SERVICE_ORIGIN must use https", 0), 0u) << e.message();
    }
  }
  EXPECT_EQ(origins::parse_origin("SERVICE_ORIGIN", "https://127.evil.example"), "https://127.evil.example");
}

}  // namespace
}  // namespace tidewell::loopback
