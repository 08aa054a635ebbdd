// The credential store against a real Secret Service (a private D-Bus session with an
// unlocked gnome-keyring, started by tests/support/with-keyring.sh) and with no bus at all.

#include "sys/keyring.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "lib/error.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace tidewell::keyring {
namespace {

constexpr const char* kInsideSession = "TIDEWELL_TEST_INSIDE_KEYRING_SESSION";

// Runs only when re-executed by RealSecretService below, inside the private session.
TEST(InsideKeyringSession, StoreLookupAndStartUpWithoutPrompt) {
  if (!getenv(kInsideSession))
    GTEST_SKIP() << "needs a private Secret Service: RealSecretService.StoresAndReadsBack runs it inside "
                    "tests/support/with-keyring.sh";
  EXPECT_EQ(system().lookup("CHURCH_PASSWORD").store, Store::Answered);
  EXPECT_EQ(system().lookup("CHURCH_PASSWORD").secret, std::nullopt);
  const std::string secret = R"(p@ss wörd \ "quoted" = # ;)";
  system().store("CHURCH_PASSWORD", "first");
  system().store("CHURCH_PASSWORD", secret);  // replaces
  EXPECT_EQ(system().lookup("CHURCH_PASSWORD").secret, secret);
  EXPECT_EQ(system().lookup("OTHER_NAME").store, Store::Answered);
  EXPECT_EQ(system().lookup("OTHER_NAME").secret, std::nullopt);

  // Start-up takes the stored password: with the other two settings given nothing is asked,
  // so it runs without a terminal.
  testing::TempDir dir;
  testing::ProcessOptions options;
  options.args = {"exit"};
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder"}, {"WORKING_PATH", dir.path().string()}};
  testing::ProcessResult r = testing::run_process(TIDEWELL_BINARY, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find(secret), std::string::npos);

  // A Secret Service that holds its name but never answers: both calls give up on their own.
  const char* daemon = getenv("TIDEWELL_KEYRING_DAEMON_PID");
  ASSERT_NE(daemon, nullptr);
  const pid_t pid = static_cast<pid_t>(std::stol(daemon));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  Lookup stalled = system().lookup("CHURCH_PASSWORD");
  EXPECT_EQ(stalled.store, Store::Unavailable);
  EXPECT_EQ(stalled.secret, std::nullopt);
  EXPECT_THROW(system().store("CHURCH_PASSWORD", secret), Error);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
}

TEST(RealSecretService, StoresAndReadsBack) {
  if (getenv(kInsideSession)) GTEST_SKIP();
  testing::ProcessOptions options;
  options.args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=InsideKeyringSession.StoreLookupAndStartUpWithoutPrompt"};
  options.env = {{kInsideSession, "1"}};
  testing::ProcessResult r = testing::run_process(testing::kWithKeyringScript, options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

// No session bus: look-ups find nothing and storing fails, promptly and without touching any
// real keyring.
TEST(NoSessionBus, LookupFindsNothingAndStoreFails) {
  testing::TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  for (const char* address : {nowhere.c_str(), static_cast<const char*>(nullptr)}) {
    if (address)
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Lookup found = system().lookup("CHURCH_PASSWORD");
    EXPECT_EQ(found.store, Store::Unavailable);
    EXPECT_EQ(found.secret, std::nullopt);
    try {
      system().store("CHURCH_PASSWORD", "secret-value");
      ADD_FAILURE() << "store succeeded without a store";
    } catch (const Error& e) {
      EXPECT_EQ(e.display().find("secret-value"), std::string::npos);
    }
  }
}

// The words users see for removing a kept password name the Secret Service's own tool.
TEST(SecretServiceWords, RemovalNamesSecretTool) {
  EXPECT_EQ(system().how_to_remove("CHURCH_PASSWORD"),
            "remove the credential store's entry with `secret-tool clear name CHURCH_PASSWORD`");
}

}  // namespace
}  // namespace tidewell::keyring
