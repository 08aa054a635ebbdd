// `tidewell velloc` as a user runs it: the built program, its console on pipes, the sandbox
// relay on a loopback port.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"
#include "runner.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "relay.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::velloc_test {
namespace {

using namespace std::chrono_literals;

const std::string kHint = "Press 'q' and then enter to disconnect from Velloc gracefully.\n";
const std::string kMessage = R"({"sender":"Elder Ray","content":"On \"our\" way\n","chat_id":"zone-7"})";
const std::string kLogged =
    R"(INFO  tidewell::velloc] Recieved message from Velloc: Message { sender: "Elder Ray", content: "On \"our\" way\n", chat_id: "zone-7" })";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs `tidewell velloc` with the bridge configured for `address`.
ProcessResult run_velloc(const std::string& address, ProcessOptions options = {}) {
  TempDir dir;
  dir.write("velloc_config.json",
            R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" + address + R"(","name":"Velloc"})");
  options.args = {"velloc"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder.ray"},
                 {"CHURCH_PASSWORD", "not-a-real-password"},
                 {"WORKING_PATH", dir.path().string()},
                 {"TIDEWELL_LOG", "info"}};
  return run_process(TIDEWELL_BINARY, options);
}

TEST(VellocCommand, LogsMessagesUntilALineIsEnteredThenEnds) {
  SandboxRelay relay(R"([{"send":)" + nlohmann::json(kMessage + "\n").dump() + "}]");
  ProcessOptions options;
  bool typed = false;
  options.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (typed || !contains(err, kLogged)) return "";
    typed = true;
    return "q\n";
  };
  ProcessResult result = run_velloc(relay.address(), options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(contains(result.out, kHint)) << result.out;
  EXPECT_FALSE(contains(result.out, "Ran into an error")) << result.out;
  EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Connecting to Velloc...\n")) << result.err;
  EXPECT_TRUE(contains(result.err, kLogged + "\n")) << result.err;
  EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Disconnecting from Velloc...\n")) << result.err;
  EXPECT_TRUE(contains(result.err,
                       "Connected to Velloc at " + relay.address() + " (set TIDEWELL_LOG=info to see each message)\n"))
      << result.err;
  // One way to stop is named, the one the watcher prints.
  EXPECT_FALSE(contains(result.out + result.err, "press Enter")) << result.out << result.err;
}

// Without TIDEWELL_LOG nothing is logged, but the user still learns that the bridge is
// connected, and when it has had to connect again.
TEST(VellocCommand, SaysWhenItConnectsAndReconnectsWithoutLogging) {
  SandboxRelay relay(R"({"connections":[[{"close":true}],[]]})");
  ProcessOptions options;
  bool typed = false;
  options.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (typed || !contains(err, "Reconnected to Velloc")) return "";
    typed = true;
    return "\n";
  };
  TempDir dir;
  dir.write("velloc_config.json", R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" + relay.address() +
                                      R"(","name":"Velloc"})");
  options.args = {"velloc"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder.ray"},
                 {"CHURCH_PASSWORD", "not-a-real-password"},
                 {"WORKING_PATH", dir.path().string()}};
  ProcessResult result = run_process(TIDEWELL_BINARY, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  // Errors are logged by default: the lost connection shows between the two.
  EXPECT_EQ(
      result.err.find("Connected to Velloc at " + relay.address() + " (set TIDEWELL_LOG=info to see each message)\n"),
      0u)
      << result.err;
  EXPECT_TRUE(
      contains(result.err, "] Velloc stopped sending data!\nReconnected to Velloc at " + relay.address() + "\n"))
      << result.err;
  EXPECT_FALSE(contains(result.err, "INFO")) << result.err;
}

// `bytes` as a relay script's send_hex step.
std::string send_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return R"({"send_hex":")" + hex + R"("})";
}

// Runs `tidewell velloc` against a relay playing `script` on its one connection, stops it once
// `last_line` is logged and returns the bridge's log lines.
ProcessResult run_until_logged(const std::string& script, const std::string& last_line) {
  SandboxRelay relay(script);
  ProcessOptions options;
  bool typed = false;
  options.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (typed || !contains(err, last_line)) return "";
    typed = true;
    return "q\n";
  };
  ProcessResult result = run_velloc(relay.address(), options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(relay.connections(), 1) << result.err;
  return result;
}

// The number of times `part` occurs in `text`.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(VellocCommand, TwoMessagesInOneWriteAreBothLogged) {
  const std::string second = R"({"sender":"Sister Lee","content":"Right behind you","chat_id":"zone-7"})";
  const std::string second_logged =
      R"(INFO  tidewell::velloc] Recieved message from Velloc: Message { sender: "Sister Lee", content: "Right behind you", chat_id: "zone-7" })";
  ProcessResult result =
      run_until_logged(R"([{"send":)" + nlohmann::json(kMessage + second + "\n").dump() + "}]", second_logged);
  EXPECT_EQ(count(result.err, kLogged + "\n"), 1) << result.err;
  EXPECT_EQ(count(result.err, second_logged + "\n"), 1) << result.err;
  EXPECT_LT(result.err.find(kLogged), result.err.find(second_logged)) << result.err;
}

// A message in three writes, the first of which ends in the middle of an "é".
TEST(VellocCommand, AMessageInThreeWritesWithASplitCharacterIsLoggedOnce) {
  const std::string message = "{\"sender\":\"Ren\xc3\xa9\",\"content\":\"Caf\xc3\xa9 at noon\",\"chat_id\":\"zone-2\"}";
  const std::string logged =
      "INFO  tidewell::velloc] Recieved message from Velloc: Message { sender: \"Ren\xc3\xa9\", content: \"Caf\xc3\xa9 "
      "at "
      "noon\", chat_id: \"zone-2\" }\n";
  const std::size_t in_e = message.find("\xc3") + 1;  // between the two bytes of the first "é"
  const std::size_t middle = message.find("at noon");
  const std::string script = "[" + send_hex(message.substr(0, in_e)) + R"(,{"sleep_ms":300},)" +
                             send_hex(message.substr(in_e, middle - in_e)) + R"(,{"sleep_ms":300},)" +
                             send_hex(message.substr(middle)) + "]";
  ProcessResult result = run_until_logged(script, logged);
  EXPECT_EQ(count(result.err, logged), 1) << result.err;
  EXPECT_FALSE(contains(result.err, "non-utf8")) << result.err;
  EXPECT_FALSE(contains(result.err, "ERROR")) << result.err;
}

// A stray brace on a line of its own, a message cut off, and a message over the 1 MiB bound
// whose tail holds braces, each before good messages: each costs only itself.
TEST(VellocCommand, ABadMessageCostsOnlyItself) {
  auto message = [](int i) {
    return R"({"sender":"Sandbox relay","content":"Message )" + std::to_string(i) +
           R"( of 9","chat_id":"sandbox-chat"})";
  };
  auto logged = [](int i) {
    return "INFO  tidewell::velloc] Recieved message from Velloc: Message { sender: \"Sandbox relay\", content: "
           "\"Message " +
           std::to_string(i) + " of 9\", chat_id: \"sandbox-chat\" }\n";
  };
  auto send = [](const std::string& text) { return R"({"send":)" + nlohmann::json(text).dump() + "}"; };
  const std::string oversized =
      R"({"sender":"a","content":")" + std::string(std::size_t{1} << 20, 'x') + R"(Dear {{name","chat_id":"c"})";
  std::string script = "[" + send("{\n");
  for (int i = 1; i <= 9; ++i) {
    if (i == 4) script += "," + send(message(i).substr(0, 40));
    if (i == 7) script += "," + send(oversized + "\n");
    script += "," + send(message(i) + "\n");
  }
  script += "]";
  ProcessResult result = run_until_logged(script, logged(9));
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(count(result.err, logged(i)), 1) << i << "\n" << result.err.substr(0, 4000);
}

// A relay that accepts each connection and closes it at once: over five seconds the bridge
// connects a handful of times (pauses of 0.1, 0.2, 0.4, ... s), not thousands, and writes at
// most one error line a second, the held-back ones counted.
TEST(VellocCommand, ARelayThatClosesAtOnceIsRetriedWithGrowingPauses) {
  SandboxRelay relay(R"({"connections":[[{"close":true}]]})");
  TempDir dir;
  dir.write("velloc_config.json", R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" + relay.address() +
                                      R"(","name":"Velloc"})");
  PtyOptions options;
  options.args = {"velloc"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder.ray"},
                 {"CHURCH_PASSWORD", "not-a-real-password"},
                 {"WORKING_PATH", dir.path().string()},
                 {"NO_COLOR", "1"}};
  PtyProcess p(TIDEWELL_BINARY, options);
  ASSERT_TRUE(relay.wait_for_connections(1));
  const auto started = std::chrono::steady_clock::now();
  p.output(5s);
  const int connections = relay.connections();
  const auto watched = std::chrono::steady_clock::now() - started;
  p.write("q\r");
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  const std::string output = p.output();

  // Started at 0, then after 0.1, 0.3, 0.7, 1.5, 3.1, 6.3 s.
  EXPECT_GE(connections, 3) << "it does reconnect";
  EXPECT_LE(connections, 8) << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(watched).count()
                            << " ms";
  // Each loss shown is a log line of its own, on the screen and, from the POSIX console, in
  // the bytes written.
  const std::string said =
      R"(ERROR tidewell::velloc\] Velloc stopped sending data!( \((\d+) more lost connections? not shown\))?)";
  std::string shown;
  for (const std::string& l : p.screen().transcript_lines()) shown += l + "\n";
  struct Reading {
    std::string text;
    std::regex line;
  };
  std::vector<Reading> readings = {{shown, std::regex(said + "\n")}};
  if (on_posix()) readings.push_back({output, std::regex(said + "\r\n")});
  for (const Reading& reading : readings) {
    int lines = 0;
    int held_back = 0;
    for (std::sregex_iterator it(reading.text.begin(), reading.text.end(), reading.line), end; it != end; ++it) {
      ++lines;
      if ((*it)[2].matched) held_back += std::stoi((*it)[2]);
    }
    EXPECT_GE(lines, 2) << reading.text;
    EXPECT_LE(lines, 7) << "at most one a second\n" << reading.text;
    EXPECT_GE(held_back, 1) << "the first second's losses are counted, not shown\n" << reading.text;
    EXPECT_LE(lines + held_back, relay.connections()) << reading.text;
  }
}

TEST(VellocCommand, EndOfInputStopsItOnceConnected) {
  SandboxRelay relay("[]");
  ProcessResult result = run_velloc(relay.address());  // standard input: /dev/null
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(relay.wait_for_connections(1));
  EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Disconnecting from Velloc...\n")) << result.err;
}

// A relay too busy to take the connection (its accept queue full) leaves it unanswered: the
// stop line still ends the command at once, as it does once connected.
TEST(VellocCommand, TheStopLineEndsAConnectionLeftUnanswered) {
  FullListener relay;
  ProcessOptions options;
  options.timeout = 30s;  // the system would give the connection up only after a minute or more
  bool typed = false;
  options.respond = [&](const std::string& out, const std::string&) -> std::string {
    if (typed || !contains(out, kHint)) return "";
    typed = true;
    return "q\n";
  };
  ProcessResult result = run_velloc(relay.address(), options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(contains(result.out, "Ran into an error")) << result.out;
  EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Disconnecting from Velloc...\n")) << result.err;
  EXPECT_FALSE(contains(result.err, "Connected to Velloc")) << result.err;
}

TEST(VellocCommand, AnAddressThatFailsEndsTheCommandWithItsError) {
  const std::string closed = "127.0.0.1:" + std::to_string(unused_port());
  struct Case {
    std::string address, error_line;
  } cases[] = {
      // The cause is the system's own text (Windows has words of its own for it).
      {closed, "Ran into an error while processing: Could not connect to Velloc at " + closed + "\n\nCaused by:\n    " +
                   (on_posix() ? "Connection refused\n" : "")},
      {"127.0.0.1",
       "Ran into an error while processing: Could not resolve the Velloc address "
       "\"127.0.0.1\"\n\nCaused by:\n    invalid socket address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Standard input stays open and silent: the program must end without its line.
    ProcessOptions options;
    options.respond = [](const std::string&, const std::string&) { return std::string(); };
    ProcessResult result = run_velloc(c.address, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.out, kHint + c.error_line)) << result.out;
    EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Connecting to Velloc...\n")) << result.err;
    EXPECT_FALSE(contains(result.err, "Disconnecting")) << result.err;
  }
}

}  // namespace
}  // namespace tidewell::testing::velloc_test
