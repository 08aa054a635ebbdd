// `tidewell settings` as a user meets it: the built program in a real pseudo-terminal, the
// people list served by the sandbox, and the bridge configuration file it leaves behind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <memory>
#include <string>

#include "people.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "menu.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::settings_test {
namespace {

using json = nlohmann::json;

// This text and the next end in a line feed, as they do in piped output. Checks against the
// terminal screen cut off that last character, because they look for the text within the rows.
const std::string kNotConfigured = "You haven't configured this program to work with Velloc yet.\n";
const std::string kGetting = "Getting the newest data about zone chats...\n";
// Only the beginning of the question; the tests append the zone name and, where a value is stored,
// the default shown after it.
const std::string kZonePrompt = "Enter the Messenger zone chat ID for ";
const std::string kDatePrompt = "Enter the date of when the transfer started in YYYY-MM-DD format.";
const std::string kAddressPrompt = "Enter the path at which to connect to Velloc. If unsure, leave as default.";
const std::string kInvalidDate = "Invalid date format, try again";
const std::string kErrorLine = "Ran into an error while processing: ";
const std::string kFileName = "velloc_config.json";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first row of what the terminal showed (scrolled off or on the screen) that holds `text`.
std::size_t first_row(const PtyProcess& p, const std::string& text) {
  // When no row holds the text, the result is the number of rows, one past the last index. A
  // missing text thus sorts after every text that was found.
  const std::vector<std::string> rows = p.screen().transcript();
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (contains(rows[r], text)) return r;
  return rows.size();
}

// A null zone id or name leaves that field as ServedPerson has it, which is how persons with only
// half of a zone are made.
json person(const std::string& guid, json zone_id, json zone_name) {
  ServedPerson p;
  p.guid = guid;
  p.first_name = "Pat";
  if (!zone_id.is_null()) p.zone_id = zone_id;
  if (!zone_name.is_null()) p.zone_name = zone_name;
  return p.json();
}

// One sandbox for the suite. Its people list: zone 7 first named A then twice B, zone 9
// named C, and persons with only a zone name or only a zone id.
class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = new Sandbox();
    // The persons are stamped with the mission id that the sandbox already serves, so the list
    // fits the mission the program asks for.
    std::uint64_t mission = sandbox_->mission_summary()["missionId"].get<std::uint64_t>();
    // The order matters. Zone 7 is A once and B twice, so a program that took the last or the most
    // frequent name would ask about B, and the tests would notice. Zone 9 first appears after zone
    // 7, so its question comes second.
    json persons = json::array({person("p1", 7, "A"), person("p2", 7, "B"), person("p3", nullptr, "D"),
                                person("p4", 9, "C"), person("p5", 7, "B"), person("p6", 11, nullptr)});
    for (json& p : persons) p["missionId"] = mission;
    sandbox_->load_mission({{"persons", persons}});
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  // The sandbox outlives the single test, so each one starts by resetting it. The people loaded in
  // SetUpTestSuite have to survive this, because no test loads them again.
  void SetUp() override { sandbox_->reset(); }

  std::map<std::string, std::string> env() const {
    auto env = sandbox_->env();
    std::filesystem::create_directories(dir_.path() / "home");
    env["HOME"] = (dir_.path() / "home").string();
    env["XDG_RUNTIME_DIR"] = (dir_.path() / "home").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_.path() / "no-bus").string();
    // The working directory is the temporary folder itself, so the program's configuration file
    // lands where file() reads it.
    env["WORKING_PATH"] = dir_.path().string();
    // Keeps colour sequences out of the output, which would otherwise split the texts the tests
    // search for.
    env["NO_COLOR"] = "1";
    return env;
  }

  // Each call starts a new process on the same folder, so a test can run the program twice and see
  // the stored file carried over. Empty arguments open the menu.
  std::unique_ptr<PtyProcess> start(std::vector<std::string> args) const {
    PtyOptions options;
    options.args = std::move(args);
    options.cwd = dir_.path();
    options.env = env();
    options.unset = {"CURL_CA_BUNDLE"};
    return std::make_unique<PtyProcess>(TIDEWELL_BINARY, options);
  }

  std::string file() const { return dir_.read(kFileName); }

  // Static because GoogleTest makes a new fixture object for each test, while the sandbox is
  // shared. The folder below is an ordinary member, so every test begins without a configuration
  // file.
  static Sandbox* sandbox_;
  TempDir dir_;
};

Sandbox* Settings::sandbox_ = nullptr;

TEST_F(Settings, WithoutAFileAsksEverythingAndStoresExactlyTheAnswers) {
  auto p = start({"settings"});
  ASSERT_TRUE(p->wait_for_screen(kNotConfigured.substr(0, kNotConfigured.size() - 1))) << shown(*p);
  ASSERT_TRUE(p->wait_for_screen(kGetting.substr(0, kGetting.size() - 1))) << shown(*p);
  answer_prompt(*p, kZonePrompt + "A. Leave blank to skip.", "chat-a");
  answer_prompt(*p, kZonePrompt + "C. Leave blank to skip.", "");  // blank: zone 9 gets no entry
  // Has the right form but names a day that does not exist, so a check of the pattern alone would
  // let it through. The 29th, typed next, is valid because 2024 is a leap year.
  answer_prompt(*p, kDatePrompt, "2024-02-30");
  ASSERT_TRUE(p->wait_for_screen(kInvalidDate)) << shown(*p);
  if (on_posix()) {
    // The terminal turns a line feed into carriage return and line feed, so this also shows that
    // the message ended its line before the question came back.
    ASSERT_TRUE(p->wait_for(kInvalidDate + "\r\n"));
  }
  answer_prompt(*p, kDatePrompt, "2024-02-29");
  answer_prompt(*p, kAddressPrompt, "127.0.0.1:9000");
  // Waiting for the exit first makes the output complete; the checks below that something was not
  // shown would prove little on a running program.
  EXPECT_EQ(p->wait_exit(), 0);

  const Screen& screen = p->screen();
  EXPECT_EQ(screen.times_shown(kErrorLine), 0u) << shown(*p);
  EXPECT_EQ(screen.times_shown(kZonePrompt + "B"), 0u) << shown(*p);  // zone 7 keeps its first name
  EXPECT_EQ(screen.times_shown(kZonePrompt + "D"), 0u) << shown(*p);  // no zone id: no question
  EXPECT_LT(first_row(*p, kZonePrompt + "A"), first_row(*p, kZonePrompt + "C")) << shown(*p);
  if (on_posix()) {
    // The raw output also keeps text that was drawn and later overwritten on the screen, so it is
    // searched as well where the platform provides it.
    const std::string& out = p->output();
    EXPECT_FALSE(contains(out, kErrorLine)) << out;
    EXPECT_FALSE(contains(out, kZonePrompt + "B")) << out;
    EXPECT_FALSE(contains(out, kZonePrompt + "D")) << out;
    EXPECT_LT(out.find(kZonePrompt + "A"), out.find(kZonePrompt + "C"));
  }
  // Compared as exact text, which also fixes the key order and the spacing. 1709164800 is midnight
  // UTC on 2024-02-29. Zone 9 was left blank and zone 11 has no name to ask about, so neither has
  // an entry; the name is stored without a question.
  EXPECT_EQ(file(), R"({"last_transfer_start":1709164800,"zone_chats":{"7":"chat-a"},"velloc_socket":"127.0.0.1:9000",)"
                    R"("name":"Velloc"})");
}

TEST_F(Settings, WithAFileStartsFromItAndEnterKeepsEveryValue) {
  // Values chosen for their edges: a time before 1970 (-86400 is 1969-12-31), a chat id with a
  // space, and a zone that the served list does not hold.
  const json stored = {{"last_transfer_start", -86400},
                       {"zone_chats", {{"7", "chat-a"}, {"9", "chat c"}, {"99", "gone-from-list"}}},
                       {"velloc_socket", "relay.example:8011"},
                       {"name", "Relay"}};
  dir_.write(kFileName, stored.dump());

  auto p = start({"settings"});
  ASSERT_TRUE(p->wait_for_screen(kGetting.substr(0, kGetting.size() - 1))) << shown(*p);
  // The stored value stands in parentheses after the › sign, and an empty answer accepts it.
  // Waiting for the full text proves that the default came from the file.
  answer_prompt(*p, kZonePrompt + "A. Leave blank to skip. \u203a (chat-a)", "");
  answer_prompt(*p, kZonePrompt + "C. Leave blank to skip. \u203a (chat c)", "");
  answer_prompt(*p, kDatePrompt + " \u203a (1969-12-31)", "");
  answer_prompt(*p, kAddressPrompt + " \u203a (relay.example:8011)", "");
  EXPECT_EQ(p->wait_exit(), 0);
  // The first twenty characters are enough to recognise the notice, which must not appear when a
  // file exists.
  EXPECT_EQ(p->screen().times_shown(kNotConfigured.substr(0, 20)), 0u) << shown(*p);
  EXPECT_EQ(p->screen().times_shown(kErrorLine), 0u) << shown(*p);
  if (on_posix()) {
    EXPECT_FALSE(contains(p->output(), kNotConfigured.substr(0, 20))) << p->output();
    EXPECT_FALSE(contains(p->output(), kErrorLine)) << p->output();
  }
  // Compares parsed values, so the layout of the file does not matter here.
  EXPECT_EQ(json::parse(file()), stored);  // zone 99, not in the list, keeps its entry

  // A second run changes what is typed and keeps the rest.
  p = start({"settings"});
  answer_prompt(*p, kZonePrompt + "A. Leave blank to skip. \u203a (chat-a)", "chat-a2");
  answer_prompt(*p, kZonePrompt + "C. Leave blank to skip. \u203a (chat c)", "");
  answer_prompt(*p, kDatePrompt + " \u203a (1969-12-31)", "1969-12-30");
  answer_prompt(*p, kAddressPrompt + " \u203a (relay.example:8011)", "");
  EXPECT_EQ(p->wait_exit(), 0);
  json changed = stored;
  changed["zone_chats"]["7"] = "chat-a2";
  // 1969-12-30 is two days before the epoch, thus -172800.
  changed["last_transfer_start"] = -2 * 86400;
  EXPECT_EQ(json::parse(file()), changed);
}

// A relay address that the bridge could not connect to is asked for again, saying the form.
TEST_F(Settings, AnAddressThatIsNotHostAndPortIsAskedAgain) {
  // With no stored zone chats, the zone questions below come without a default.
  const json stored = {{"last_transfer_start", 0},
                       {"zone_chats", json::object()},
                       {"velloc_socket", "127.0.0.1:8011"},
                       {"name", "Velloc"}};
  dir_.write(kFileName, stored.dump());
  const std::string invalid =
      "Invalid address: expected host:port, such as 127.0.0.1:8011, with a port from 1 to 65535; try again";
  auto p = start({"settings"});
  answer_prompt(*p, kZonePrompt + "A. Leave blank to skip.", "");
  answer_prompt(*p, kZonePrompt + "C. Leave blank to skip.", "");
  // The blank answer keeps the stored time of 0, as the comparison at the end requires.
  answer_prompt(*p, kDatePrompt, "");
  // One case for each way to fail: no port, a port just below the range, a port just above it, and
  // a space in the host.
  for (const char* refused : {"127.0.0.1", "relay.example:0", "relay.example:65536", "relay example:80"}) {
    SCOPED_TRACE(refused);
    // Earlier refusals stay in the count, so the wait below asks for one more than before. In the
    // second round one message is already there, and only a second one satisfies it.
    const std::size_t said = p->screen().times_shown(invalid);
    // The default offered is still the stored address: a refused entry does not take its place.
    answer_prompt(*p, kAddressPrompt + " \u203a (127.0.0.1:8011)", refused);
    ASSERT_TRUE(p->wait_for_screen(invalid, said + 1)) << shown(*p);
    if (on_posix()) {
      ASSERT_TRUE(p->wait_for(invalid + "\r\n")) << p->output();
    }
  }
  // The brackets separate the colons of an IPv6 address from the one before the port, and 65535 is
  // the highest port allowed.
  answer_prompt(*p, kAddressPrompt + " \u203a (127.0.0.1:8011)", "[::1]:65535");
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_EQ(p->screen().times_shown(kErrorLine), 0u) << shown(*p);
  if (on_posix()) {
    EXPECT_FALSE(contains(p->output(), kErrorLine)) << p->output();
  }
  json written = stored;
  written["velloc_socket"] = "[::1]:65535";
  EXPECT_EQ(json::parse(file()), written);
}

// Through the menu: a settings command that cannot get the people list shows the error, leaves
// the file as it was, and the menu comes back.
TEST_F(Settings, FailureInTheMenuLeavesTheFileAndTheMenuComesBack) {
  const std::string stored = R"({"last_transfer_start":0,"zone_chats":{"7":"x"},"velloc_socket":"h:1","name":"V"})";
  dir_.write(kFileName, stored);
  // Makes the people list arrive as something other than JSON, so the command gives up before it
  // reaches the first zone question.
  sandbox_->inject_fault({"people", "not_json", 3});

  auto p = start({});
  ASSERT_TRUE(p->wait_for_screen("? Choose an option")) << shown(*p);
  ASSERT_TRUE(choose_from_menu(*p, "settings"));
  ASSERT_TRUE(p->wait_for_screen(kErrorLine)) << shown(*p);
  ASSERT_TRUE(p->wait_for_screen("Max tries exceeded")) << shown(*p);
  ASSERT_TRUE(p->wait_for_screen("? Choose an option")) << shown(*p);
  // Compared as raw text, so even rewriting the same values in another layout would fail. The
  // check is repeated after the exit, in case leaving the menu writes the file.
  EXPECT_EQ(file(), stored);
  EXPECT_EQ(p->screen().times_shown(kZonePrompt), 0u) << shown(*p);
  if (on_posix()) {
    EXPECT_FALSE(contains(p->output(), kZonePrompt)) << p->output();
  }
  ASSERT_TRUE(choose_from_menu(*p, "exit"));
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_EQ(file(), stored);
}

// Without a terminal nothing can be asked: the command fails before fetching or writing
// anything, and the program ends normally.
TEST(SettingsWithoutTerminal, FailsClearlyAndChangesNothing) {
  // Both cases are needed because the notice about a missing configuration comes before the
  // terminal check: it is printed without a file and absent with one.
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with a file" : "without a file");
    TempDir dir;
    const std::string stored = R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":"h:1","name":"V"})";
    if (with_file) dir.write(kFileName, stored);
    ProcessOptions options;
    options.args = {"settings"};
    options.cwd = dir.path();
    // Origins where nothing listens: a request would fail with a different error.
    options.env = {{"CHURCH_USERNAME", "elder.smith"},
                   {"CHURCH_PASSWORD", "pw"},
                   {"WORKING_PATH", dir.path().string()},
                   {"SERVICE_ORIGIN", "https://127.0.0.1:9"},
                   {"IDENTITY_ORIGIN", "https://127.0.0.1:9"},
                   {"HOME", dir.path().string()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}};
    // Started through run_process and not in a pseudo-terminal, so standard input is no terminal.
    ProcessResult r = run_process(TIDEWELL_BINARY, options);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(contains(r.out, kErrorLine + "Cannot ask for the Velloc settings: standard input is not a "
                                             "terminal; run the settings command in a terminal\n"))
        << r.out;
    // This line announces the download, so its absence shows that the command stopped before it.
    EXPECT_FALSE(contains(r.out, kGetting)) << r.out;
    EXPECT_EQ(contains(r.out, kNotConfigured), !with_file) << r.out;
    if (with_file)
      EXPECT_EQ(dir.read(kFileName), stored);
    else
      EXPECT_FALSE(std::filesystem::exists(dir.path() / kFileName));
    // No cache folder either: the failure leaves no trace of a people list.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "people_lists"));
  }
}

}  // namespace
}  // namespace tidewell::testing::settings_test
