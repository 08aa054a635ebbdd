// `tidewell velloc` as a user runs it: the built program, its console on pipes, the sandbox
// relay on a loopback port.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "process.hpp"
#include "programs.hpp"
#include "relay.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::velloc_test {
namespace {

const std::string kHint = "Press 'q' and then enter to disconnect from Velloc gracefully.\n";
const std::string kMessage = R"({"sender":"Elder Ray","content":"On \"our\" way\n","chat_id":"zone-7"})";
const std::string kLogged =
    R"(INFO  tidewell::velloc] Recieved message from Velloc: Message { sender: "Elder Ray", content: "On \"our\" way\n", chat_id: "zone-7" })";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `tidewell velloc` with the bridge configured for `address`.
ProcessResult run_velloc(const std::string& address, ProcessOptions options = {}) {
  TempDir dir;
  dir.write("velloc_config.json", R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" +
                                      address + R"(","name":"Velloc"})");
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
  EXPECT_TRUE(contains(result.err, "Connected to Velloc at " + relay.address() +
                                       "; press Enter to stop (set TIDEWELL_LOG=info to see each message)\n"))
      << result.err;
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
  dir.write("velloc_config.json", R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" +
                                      relay.address() + R"(","name":"Velloc"})");
  options.args = {"velloc"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder.ray"},
                 {"CHURCH_PASSWORD", "not-a-real-password"},
                 {"WORKING_PATH", dir.path().string()}};
  ProcessResult result = run_process(TIDEWELL_BINARY, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  // Errors are logged by default: the lost connection shows between the two.
  EXPECT_EQ(result.err.find("Connected to Velloc at " + relay.address() +
                            "; press Enter to stop (set TIDEWELL_LOG=info to see each message)\n"),
            0u)
      << result.err;
  EXPECT_TRUE(contains(result.err, "] Velloc stopped sending data!\nReconnected to Velloc at " + relay.address() + "\n"))
      << result.err;
  EXPECT_FALSE(contains(result.err, "INFO")) << result.err;
}

TEST(VellocCommand, EndOfInputStopsItOnceConnected) {
  SandboxRelay relay("[]");
  ProcessResult result = run_velloc(relay.address());  // standard input: /dev/null
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(relay.wait_for_connections(1));
  EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Disconnecting from Velloc...\n")) << result.err;
}

TEST(VellocCommand, AnAddressThatFailsEndsTheCommandWithItsError) {
  const std::string closed = "127.0.0.1:" + std::to_string(unused_port());
  struct Case {
    std::string address, error_line;
  } cases[] = {
      {closed, "Ran into an error while processing: Could not connect to Velloc at " + closed +
                   "\n\nCaused by:\n    Connection refused\n"},
      {"127.0.0.1", "Ran into an error while processing: Could not resolve the Velloc address "
                    "\"127.0.0.1\"\n\nCaused by:\n    invalid socket address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Standard input stays open and silent: the program must end without its line.
    ProcessOptions options;
    options.respond = [](const std::string&, const std::string&) { return std::string(); };
    ProcessResult result = run_velloc(c.address, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(contains(result.out, kHint + c.error_line)) << result.out;
    EXPECT_TRUE(contains(result.err, "INFO  tidewell::velloc] Connecting to Velloc...\n")) << result.err;
    EXPECT_FALSE(contains(result.err, "Disconnecting")) << result.err;
  }
}

}  // namespace
}  // namespace tidewell::testing::velloc_test
