#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "log_capture.hpp"
#include "bridge/message_splitter.hpp"
#include "lib/error.hpp"
#include "relay.hpp"
#include "scripted_console.hpp"

namespace tidewell::velloc {
namespace {

using namespace std::chrono_literals;

// ---- Message ----------------------------------------------------------------------------

TEST(MessageParse, AcceptsOneObjectWithTheThreeStringsOnly) {
  const Message abc{"a", "b", "c"};
  struct Case {
    const char* text;
    std::optional<Message> expected;
  } cases[] = {
      {R"({"sender":"a","content":"b","chat_id":"c"})", abc},
      {"{\"sender\":\"a\",\"content\":\"b\",\"chat_id\":\"c\"}\n", abc},
      {" \t{\"chat_id\":\"c\",\"sender\":\"a\",\"content\":\"b\"}\r\n ", abc},
      {R"({"sender":"a","content":"b","chat_id":"c","extra":{"sender":1,"sender":2}})", abc},
      {R"({"sender":"a\u00e9\n","content":"","chat_id":"c"})", Message{"a\xc3\xa9\n", "", "c"}},
      {R"({"sender":"a","content":"b","chat_id":7})", std::nullopt},
      {R"({"sender":"a","content":null,"chat_id":"c"})", std::nullopt},
      {R"({"sender":"a","chat_id":"c"})", std::nullopt},
      {R"({"sender":"a","content":"b","chat_id":"c","sender":"z"})", std::nullopt},
      {R"({"sender":"a","content":"b","chat_id":"c"}{"sender":"a","content":"b","chat_id":"c"})", std::nullopt},
      {R"({"sender":"a","content":"b","chat_id":"c"} x)", std::nullopt},
      {R"({"sender":"a","content":"b",)", std::nullopt},
      {R"(["a","b","c"])", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Message::parse(c.text), c.expected) << c.text;
}

TEST(MessageDebug, QuotesEachMemberWithEscapes) {
  // The additional parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ((Message{"Elder Ray", "Hi", "t_1"}.debug()),
            R"(Message { sender: "Elder Ray", content: "Hi", chat_id: "t_1" })");
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0!", 5), R"("nul\0!")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82 \xc2\xa0", "\"caf\xc3\xa9 \xf0\x9f\x99\x82 \xc2\xa0\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}

// ---- The bridge against the sandbox relay ---------------------------------------------------
// The console is scripted here; the wait for the stop line on a real descriptor is tested with
// the POSIX console (console_test), and on a terminal by the velloc end-to-end tests.

// One run of the bridge on its own thread, on a scripted console.
class Bridge {
 public:
  explicit Bridge(const std::string& address, Pacing pacing = {}, const clock::Clock* clock = nullptr) {
    config_.velloc_socket = address;
    config_.name = "Velloc";
    thread_ = std::thread([this, pacing, clock] {
      try {
        run(config_, Console{&console_, clock ? clock : &clock_}, pacing);
      } catch (const Error& e) {
        error_ = e.display();
      }
    });
  }
  ~Bridge() {
    end_input();
    finish();
  }

  void type(const std::string& text) { console_.type(text); }
  void end_input() { console_.end_input(); }
  // Waits for run() to end; returns its error's display form, or nothing after success.
  std::optional<std::string> finish() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  // What the bridge wrote on standard output.
  std::string output() const { return console_.output(); }
  // The status lines (standard error); read after finish().
  std::string status() const { return console_.error(); }
  // What is left unread on the console input.
  std::string unread_input() const { return console_.unread_input(); }

 private:
  config::Config config_;
  testing::ScriptedConsole console_;
  // Never advances: of several reconnections, only the first is noted.
  clock::FixedClock clock_{clock::Instant{} + std::chrono::hours(1000)};
  std::optional<std::string> error_;
  std::thread thread_;
};

class BridgeTest : public ::testing::Test {
 protected:
  std::vector<std::string> velloc_lines() const { return logs_.messages("tidewell::velloc"); }

  // Built before the test body and destroyed after it, so it covers the whole life of each Bridge
  // declared there.
  testing::LogCapture logs_;
};

const std::string kHint = "Press 'q' and then enter to disconnect from Velloc gracefully.\n";
// Sent last in a script: once its line is logged, everything sent earlier on that connection has
// been dealt with.
const std::string kMarker = R"({"sender":"relay","content":"marker","chat_id":"end"})";
const std::string kMarkerLine =
    R"(Recieved message from Velloc: Message { sender: "relay", content: "marker", chat_id: "end" })";

// JSON text of `text` as a script string.
std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

TEST_F(BridgeTest, LogsEachMessageOnceHoweverTheStreamIsCutAndDropsEverythingElse) {
  const std::string message = R"({"sender":"Sister \"Lee\"","content":"Two\nlines","chat_id":"t1"})";
  const std::string logged =
      R"(Recieved message from Velloc: Message { sender: "Sister \"Lee\"", content: "Two\nlines", chat_id: "t1" })";
  struct Case {
    const char* name;
    std::string steps;  // played before the marker message
    std::vector<std::string> expected;
  } cases[] = {
      {"one object", R"({"send":)" + js(message) + "}", {logged}},
      {"object and newline", R"({"send":)" + js(message + "\n") + "}", {logged}},
      {"two objects in one write", R"({"send":)" + js(message + message) + "}", {logged, logged}},
      {"two objects and white space in one write",
       R"({"send":)" + js(" " + message + "\n\r\n" + message + "\n") + "}",
       {logged, logged}},
      {"one object in two writes",
       R"({"send":)" + js(message.substr(0, 20)) + R"(},{"sleep_ms":300},{"send":)" + js(message.substr(20)) + "}",
       {logged}},
      {"one and a half objects, then the rest",
       R"({"send":)" + js(message + message.substr(0, 30)) + R"(},{"sleep_ms":300},{"send":)" + js(message.substr(30)) +
           "}",
       {logged, logged}},
      {"stray text before and after", R"({"send":)" + js("hello " + message + " bye") + "}", {logged}},
      {"chat_id a number", R"({"send":"{\"sender\":\"a\",\"content\":\"b\",\"chat_id\":12}"})", {}},
      // A bad message costs only itself.
      {"a stray brace on a line of its own, then a message",
       R"({"send":"{\n"},{"send":)" + js(message + "\n") + "}",
       {logged}},
      {"a message cut off, then a message", R"({"send":)" + js(message.substr(0, 30) + message + "\n") + "}", {logged}},
      {"a message over the bound with a brace in its tail, then a message",
       R"({"send":)" +
           js(R"({"sender":"a","content":")" + std::string(MessageSplitter::kMaxValueSize, 'x') +
              R"(Dear {{name","chat_id":"c"})"
              "\n") +
           R"(},{"send":)" + js(message + "\n") + "}",
       {logged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    testing::SandboxRelay relay("[" + c.steps + R"(,{"sleep_ms":300},{"send":)" + js(kMarker) + "}]");
    Bridge bridge(relay.address());
    EXPECT_TRUE(logs.wait_for(kMarkerLine));
    bridge.type("q\n");
    EXPECT_EQ(bridge.finish(), std::nullopt);

    std::vector<std::string> expected = c.expected;
    expected.push_back(kMarkerLine);
    expected.push_back("Disconnecting from Velloc...");
    EXPECT_EQ(logs.messages("tidewell::velloc"), expected);
    EXPECT_TRUE(relay.wait_for_connections(1));
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(bridge.output(), kHint);
  }
}

TEST_F(BridgeTest, ReconnectsAfterBadDataOrALostConnection) {
  struct Case {
    const char* first_connection;
    const char* logged;
  } cases[] = {
      {R"({"send_hex":"c3 28"})", "Recieved a non-utf8 vector from Velloc"},
      {R"({"close":true})", "Velloc stopped sending data!"},
      {R"({"reset":true})", "Error receiving data from Velloc! Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    testing::LogCapture logs;
    testing::SandboxRelay relay(std::string(R"({"connections":[[)") + c.first_connection + R"(],[{"send":)" +
                                js(kMarker) + "}]]}");
    Bridge bridge(relay.address());
    EXPECT_TRUE(logs.wait_for(kMarkerLine)) << logs.text() << relay.output();
    bridge.type("\n");
    EXPECT_EQ(bridge.finish(), std::nullopt);
    EXPECT_EQ(logs.messages("tidewell::velloc"),
              (std::vector<std::string>{c.logged, kMarkerLine, "Disconnecting from Velloc..."}));
    EXPECT_TRUE(relay.wait_for_connections(2)) << relay.output() << bridge.status();
    EXPECT_EQ(relay.connections(), 2);
    EXPECT_EQ(bridge.status(), "Connected to Velloc at " + relay.address() +
                                   " (set TIDEWELL_LOG=info to see each message)\n"
                                   "Reconnected to Velloc at " +
                                   relay.address() + "\n");
  }
}

// A clock the test moves while the bridge reads it on its own thread.
class MovableClock : public clock::Clock {
 public:
  clock::Instant now() const override { return clock::Instant{} + std::chrono::nanoseconds(at_.load()); }
  std::chrono::year_month_day local_date() const override { return std::chrono::year_month_day{}; }
  void sleep_for(clock::Duration) const override {}  // only the test moves it
  void advance(std::chrono::nanoseconds by) { at_ += by.count(); }

 private:
  std::atomic<std::int64_t> at_{std::chrono::nanoseconds(1000h).count()};
};

// A relay that drops every connection at once: the bridge reconnects each time, but notes it
// at most once per interval, in the status and in the log; the log line after a quiet
// interval counts the ones held back.
TEST_F(BridgeTest, NotesOfLostConnectionsAreThrottledAndCounted) {
  // Declared before the bridge, so it is destroyed after the thread that reads it has been joined.
  MovableClock clock;
  testing::SandboxRelay relay(R"({"connections":[[{"close":true}]]})");
  Bridge bridge(relay.address(), Pacing{1ms, 1ms}, &clock);
  // Six connections mean at least five losses: the first is logged at once and four or more are
  // held back, which gives the lower bound of 4 at the end.
  ASSERT_TRUE(relay.wait_for_connections(6));
  // The clock moves this once, by exactly one interval, so one more note is due and no third can
  // follow.
  clock.advance(kNoteInterval);
  EXPECT_TRUE(logs_.wait_for("not shown)"));
  // Two more connections: the first of them, once the interval has passed, is noted in the status.
  EXPECT_TRUE(relay.wait_for_connections(relay.connections() + 2));
  bridge.type("\n");
  EXPECT_EQ(bridge.finish(), std::nullopt);

  const std::string status = bridge.status();
  EXPECT_EQ(status.find("Connected to Velloc at "), 0u) << status;
  // Exactly two notes are wanted: the searches find a first and a second, and the last one must
  // find nothing.
  auto first = status.find("Reconnected");
  EXPECT_NE(first, std::string::npos) << status;
  auto second = status.find("Reconnected", first + 1);
  EXPECT_NE(second, std::string::npos) << "one more once the interval has passed\n" << status;
  EXPECT_EQ(status.find("Reconnected", second + 1), std::string::npos) << status;

  std::vector<std::string> errors = logs_.messages(spdlog::level::err, "tidewell::velloc");
  ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0], "Velloc stopped sending data!");
  // Connections 1 to 4 at least were lost before the fifth was made, and held back.
  std::smatch held;
  // Stops the test when the pattern does not match, because held[1] below is filled only by a
  // match. The match points into errors[1], which must stay alive.
  ASSERT_TRUE(std::regex_match(errors[1], held,
                               std::regex(R"(Velloc stopped sending data! \((\d+) more lost connections not shown\))")))
      << errors[1];
  EXPECT_GE(std::stoi(held[1]), 4);
}

TEST(Backoff, DoublesFromTheFirstPauseToTheLongestAndStartsOverWhenReset) {
  Backoff backoff;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.next());
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms,
                                                            5000ms}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 100ms);
  EXPECT_EQ(backoff.next(), 200ms);

  Backoff short_one(Pacing{3ms, 5ms});
  EXPECT_EQ(short_one.next(), 3ms);
  EXPECT_EQ(short_one.next(), 5ms);
  EXPECT_EQ(short_one.next(), 5ms);
}

// Once a message has come through, a later loss waits the first pause again, not the grown
// one: the bridge reconnects at the first pause after each loss that follows a message.
TEST_F(BridgeTest, AMessageBringsThePauseBackToTheFirst) {
  // Three connections lost without a word (pauses 1 s, 2 s would follow), then each later
  // connection carries a message before it is closed.
  testing::SandboxRelay relay(R"({"connections":[[{"close":true}],[{"close":true}],[{"send":)" + js(kMarker) +
                              R"(},{"close":true}]]})");
  const auto started = std::chrono::steady_clock::now();
  // The longest pause is far above those expected, so the limit cannot hide a pause that kept
  // growing.
  Bridge bridge(relay.address(), Pacing{300ms, 60s});
  // Pauses: 300 ms, 600 ms, then messages: 300 ms each time.
  ASSERT_TRUE(relay.wait_for_connections(6));
  const auto took = std::chrono::steady_clock::now() - started;
  bridge.type("\n");
  EXPECT_EQ(bridge.finish(), std::nullopt);
  // Without the reset the pauses would sum to 0.3 + 0.6 + 1.2 + 2.4 + 4.8 s.
  EXPECT_LT(took, 5s);
  // Six connections have five pauses between them: 300 and 600 ms after the two silent closes,
  // then 300 ms after each of three that carried a message, 1.8 s in all.
  EXPECT_GE(took, 300ms + 600ms + 3 * 300ms);
}

TEST_F(BridgeTest, AnyLineStopsItAndOnlyThatLineIsRead) {
  // With an empty script the relay sends nothing, so the disconnect line is the only one logged.
  testing::SandboxRelay relay("[]");
  Bridge bridge(relay.address());
  ASSERT_TRUE(relay.wait_for_connections(1));
  // Both lines are in the pipe before the bridge reads, so a read that ran past the first line
  // feed would swallow the second line.
  bridge.type("anything at all\nnext command\n");
  EXPECT_EQ(bridge.finish(), std::nullopt);
  EXPECT_EQ(velloc_lines(), std::vector<std::string>{"Disconnecting from Velloc..."});
  EXPECT_EQ(bridge.unread_input(), "next command\n");
}

TEST_F(BridgeTest, EndOfInputStopsItOnceConnected) {
  testing::SandboxRelay relay("[]");
  Bridge bridge(relay.address());
  // The input may end before the connection is made; the bridge still connects once and then
  // leaves in the normal way.
  bridge.end_input();
  EXPECT_EQ(bridge.finish(), std::nullopt);
  EXPECT_TRUE(relay.wait_for_connections(1));
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(velloc_lines(), std::vector<std::string>{"Disconnecting from Velloc..."});
  EXPECT_EQ(bridge.output(), kHint);
}

TEST_F(BridgeTest, TriesEachResolvedAddress) {
  // "localhost" may resolve to ::1 before 127.0.0.1, where the relay listens.
  testing::SandboxRelay relay(R"([{"send":)" + js(kMarker) + "}]");
  // Keeps the colon: an address ending in ":4000" gives ":4000", ready to be put behind the host
  // name.
  std::string port = relay.address().substr(relay.address().rfind(':'));
  Bridge bridge("localhost" + port);
  EXPECT_TRUE(logs_.wait_for(kMarkerLine));
  bridge.type("q\n");
  EXPECT_EQ(bridge.finish(), std::nullopt);
}

// A relay whose accept queue is full leaves the connection unanswered: the stop line still
// ends the bridge, without waiting for the system to give the connection up.
TEST_F(BridgeTest, TheStopLineEndsAConnectionLeftUnanswered) {
  testing::FullListener relay;
  Bridge bridge(relay.address());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connection is under way
  bridge.type("q\n");
  EXPECT_EQ(bridge.finish(), std::nullopt);
  EXPECT_EQ(velloc_lines(), std::vector<std::string>{"Disconnecting from Velloc..."});
  EXPECT_EQ(bridge.output(), kHint);
  EXPECT_EQ(bridge.status(), "");
}

// Without the stop line, such a connection is given up at the time limit, with the error of an
// address that takes no connection.
TEST_F(BridgeTest, AConnectionLeftUnansweredIsGivenUpAtTheTimeLimit) {
  testing::FullListener relay;
  Pacing pacing;
  pacing.connect_limit = std::chrono::milliseconds(300);
  Bridge bridge(relay.address(), pacing);
  std::optional<std::string> error = bridge.finish();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Could not connect to Velloc at " + relay.address() + "\n\nCaused by:\n    Connection timed out");
  EXPECT_EQ(bridge.output(), kHint);
  EXPECT_TRUE(velloc_lines().empty());
}

// The end of the input stops the bridge once connected, but lets a connection attempt end
// first: a relay that refuses the connection, or leaves it unanswered, is still an error when
// the input is empty from the start (a job's /dev/null).
TEST_F(BridgeTest, TheEndOfInputLetsAConnectionAttemptEndFirst) {
  testing::FullListener full;
  const std::string closed = "127.0.0.1:" + std::to_string(testing::unused_port());
  const std::pair<std::string, std::string> cases[] = {{closed, "Connection refused"},
                                                       {full.address(), "Connection timed out"}};
  for (const auto& [address, cause] : cases) {
    SCOPED_TRACE(address);
    Pacing pacing;
    pacing.connect_limit = std::chrono::milliseconds(300);
    Bridge bridge(address, pacing);
    bridge.end_input();
    EXPECT_EQ(bridge.finish(), "Could not connect to Velloc at " + address + "\n\nCaused by:\n    " + cause);
  }
  EXPECT_TRUE(velloc_lines().empty());
}

TEST_F(BridgeTest, AnAddressThatFailsEndsItAndLeavesTheConsoleAlone) {
  const std::string closed = "127.0.0.1:" + std::to_string(testing::unused_port());
  struct Case {
    std::string address, error;
  } cases[] = {
      {closed, "Could not connect to Velloc at " + closed + "\n\nCaused by:\n    Connection refused"},
      {"127.0.0.1", "Could not resolve the Velloc address \"127.0.0.1\"\n\nCaused by:\n    invalid socket address"},
      {"127.0.0.1:", "Could not resolve the Velloc address \"127.0.0.1:\"\n\nCaused by:\n    invalid port value"},
      {"127.0.0.1:65536",
       "Could not resolve the Velloc address \"127.0.0.1:65536\"\n\nCaused by:\n    invalid port value"},
      {"127.0.0.1:000080",
       "Could not resolve the Velloc address \"127.0.0.1:000080\"\n\nCaused by:\n    invalid port value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Bridge bridge(c.address);
    // The input stays open: the bridge must still end, and the watcher with it.
    std::optional<std::string> error = bridge.finish();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->substr(0, c.error.size()), c.error);
    EXPECT_EQ(bridge.output(), kHint);
    bridge.type("next command\n");
    EXPECT_EQ(bridge.unread_input(), "next command\n");
  }
  EXPECT_TRUE(velloc_lines().empty());
}

}  // namespace
}  // namespace tidewell::velloc
