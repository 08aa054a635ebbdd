// The transfer start date of the bridge setup: what the user may type, what it is stored as,
// and the default shown for a stored value; the relay addresses the setup accepts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bridge/config.hpp"

namespace tidewell::velloc::config {
namespace {

TEST(ParseTransferDate, AcceptsRealCalendarDatesOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01", 0},
      {"2024-02-29", 1709164800},  // leap day
      {"2024-3-1", 1709251200},    // one-digit month and day
      {"2024-12-31", 1735603200},
      {"1969-12-31", -86400},
      {"1900-01-01", -2208988800},
      {"0000-01-01", -62167219200},
      {"-0001-12-31", -62167219200 - 86400},
      {"9999-12-31", 253402214400},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},  // not a leap year
      {"2024-04-31", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"2024-01", std::nullopt},
      {"2024/01/01", std::nullopt},
      {"2024-01-01-", std::nullopt},
      {"2024-01-01x", std::nullopt},
      {" 2024-01-01", std::nullopt},
      {"2024-01-01 ", std::nullopt},
      {"+2024-01-01", std::nullopt},
      {"2024--01-01", std::nullopt},
      {"--01-01", std::nullopt},
      {"-", std::nullopt},
      {"2024-001-01", std::nullopt},
      {"2024-01-001", std::nullopt},
      {"10000-01-01", std::nullopt},  // beyond four digits
      {"99999-01-01", std::nullopt},
      {"2024-+1-01", std::nullopt},
      {"2024-01--1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parse_transfer_date(c.text), c.seconds);
  }
}

TEST(TransferDateText, ShowsTheUtcDateOrTheEpochWhenOutOfRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::string text;
  } cases[] = {
      {0, "1970-01-01"},
      {1709164800, "2024-02-29"},
      {1709164800 + 86399, "2024-02-29"},  // any time of the day
      {1709164800 - 1, "2024-02-28"},
      {-1, "1969-12-31"},  // rounds towards the past, not towards 0
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {-62167219200, "0000-01-01"},
      {-62167219200 - 1, "-0001-12-31"},
      {253402214400 + 86399, "9999-12-31"},
      {253402214400 + 86400, "1970-01-01"},  // year 10000
      {kMax, "1970-01-01"},
      {kMin, "1970-01-01"},
      {kMin + 1, "1970-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(transfer_date_text(c.seconds), c.text);
  }
}

// A stored midnight is shown as a date that reads back as the same value, so Enter at the date
// question keeps it.
TEST(TransferDateText, ReadsBackAsTheSameMidnight) {
  for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{1709164800}, std::int64_t{-86400},
                               std::int64_t{-62167219200 - 86400}, std::int64_t{-62135596800},
                               std::int64_t{253402214400}}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(parse_transfer_date(transfer_date_text(seconds)), seconds);
  }
}

TEST(RelayAddress, HostColonPortFromOneTo65535) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8011", true},  {"localhost:1", true},     {"relay.example:65535", true},
      {"[::1]:8011", true},      {"::1:8011", true},        {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false}, {"127.0.0.1:99999", false}, {"127.0.0.1", false},
      {":8011", false},          {"127.0.0.1:", false},     {"127.0.0.1:+80", false},
      {"127.0.0.1:80a", false},  {"127.0.0.1: 80", false},  {"my host:80", false},
      {"[::1:8011", false},      {"[]:8011", false},        {"", false},
      {"http://relay:80", false}, {"127.0.0.1:000080", false},
  };
  for (const auto& [address, valid] : cases) EXPECT_EQ(is_relay_address(address), valid) << address;
}

}  // namespace
}  // namespace tidewell::velloc::config
