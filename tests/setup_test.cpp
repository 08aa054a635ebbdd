// The transfer start date of the bridge setup: what the user may type, what it is stored as,
// and the default shown for a stored value; the relay addresses the setup accepts; the setup's
// questions on a scripted console.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bridge/config.hpp"
#include "lib/error.hpp"
#include "people.hpp"
#include "scripted_console.hpp"
#include "temp_dir.hpp"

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
  for (std::int64_t seconds :
       {std::int64_t{0}, std::int64_t{1709164800}, std::int64_t{-86400}, std::int64_t{-62167219200 - 86400},
        std::int64_t{-62135596800}, std::int64_t{253402214400}}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(parse_transfer_date(transfer_date_text(seconds)), seconds);
  }
}

TEST(RelayAddress, HostColonPortFromOneTo65535) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:8011", true},   {"localhost:1", true},       {"relay.example:65535", true},
      {"[::1]:8011", true},       {"::1:8011", true},          {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false}, {"127.0.0.1:99999", false},  {"127.0.0.1", false},
      {":8011", false},           {"127.0.0.1:", false},       {"127.0.0.1:+80", false},
      {"127.0.0.1:80a", false},   {"127.0.0.1: 80", false},    {"my host:80", false},
      {"[::1:8011", false},       {"[]:8011", false},          {"", false},
      {"http://relay:80", false}, {"127.0.0.1:000080", false},
  };
  for (const auto& [address, valid] : cases) EXPECT_EQ(is_relay_address(address), valid) << address;
}

// The people the setup takes its zones from, and how often it was asked for them.
class People : public PeopleSource {
 public:
  std::vector<persons::Person> get_cached_people_list() override {
    ++asked;
    const persons::Instant assigned{};
    return {testing::in_zone(testing::referral("a", "Ann", assigned), 7, "North"),
            testing::in_zone(testing::referral("b", "Bo", assigned), 9, "South"),
            testing::in_zone(testing::referral("c", "Cy", assigned), 7, "North"),
            testing::referral("d", "Di", assigned)};
  }
  int asked = 0;
};

using console::KeyKind;

void answer(testing::ScriptedConsole& terminal, const std::string& text) {
  terminal.press_text(text);
  terminal.press(KeyKind::Enter);
}

// Each zone once, in the list's order; a date or an address that does not read is asked for
// again after a line saying so; Enter keeps the default (a zone's stored chat, the stored
// address); the file holds the answers.
TEST(Setup, AsksEachZoneThenTheDateAndTheAddressUntilTheyRead) {
  testing::TempDir dir;
  const workspace::Workspace work = workspace::Workspace::open(dir.path());
  People people;
  testing::ScriptedConsole terminal;
  answer(terminal, "chat-north");
  answer(terminal, "");  // South keeps its stored chat
  answer(terminal, "2024-02-30");
  answer(terminal, "2024-03-01");
  answer(terminal, "relay");
  answer(terminal, "");  // the default address
  Config config = Config::make_default();
  config.zone_chats = {{9, "old-south"}};
  Config::update(config, people, work, terminal);

  EXPECT_EQ(config.zone_chats, (std::unordered_map<std::uint64_t, std::string>{{7, "chat-north"}, {9, "old-south"}}));
  EXPECT_EQ(config.last_transfer_start, 1709251200);
  EXPECT_EQ(config.velloc_socket, "127.0.0.1:8011");
  EXPECT_EQ(Config::read_file(work), config);
  EXPECT_EQ(terminal.output(),
            "Getting the newest data about zone chats...\n"
            "Invalid date format, try again\n"
            "Invalid address: expected host:port, such as 127.0.0.1:8011, with a port from 1 to 65535; try again\n");
  const std::string drawn = terminal.error();
  EXPECT_NE(drawn.find("Enter the Messenger zone chat ID for North. Leave blank to skip."), std::string::npos);
  EXPECT_NE(drawn.find("(old-south)"), std::string::npos) << "the stored chat id is the default";
  EXPECT_LT(drawn.find("for North."), drawn.find("for South.")) << drawn;
  EXPECT_EQ(terminal.key_mode_entries(), 6);
  EXPECT_FALSE(terminal.in_key_mode());
}

TEST(Setup, WithoutATerminalNothingIsFetchedAskedOrWritten) {
  testing::TempDir dir;
  const workspace::Workspace work = workspace::Workspace::open(dir.path());
  for (auto setup :
       {testing::ScriptedConsole::Setup{false, true, true}, testing::ScriptedConsole::Setup{true, true, false}}) {
    People people;
    testing::ScriptedConsole terminal(setup);
    try {
      Config::force_load(people, work, clock::system(), terminal);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), std::string("Cannot ask for the Velloc settings: ") +
                                 (setup.input_terminal ? "standard error" : "standard input") +
                                 " is not a terminal; run the settings command in a terminal");
    }
    EXPECT_EQ(people.asked, 0);
    EXPECT_EQ(terminal.key_mode_entries(), 0);
    EXPECT_EQ(terminal.output(), "You haven't configured this program to work with Velloc yet.\n");
    EXPECT_EQ(Config::potential_load(work), std::nullopt);
  }
}

}  // namespace
}  // namespace tidewell::velloc::config
