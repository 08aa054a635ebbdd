// A user's first starts, end to end: the working-directory answer ("~", a folder to create, a
// file), a WORKING_PATH that cannot be used, a .env written by hand (quotes, comments, a line
// that does not read, a file others may write), and a credential store that stops answering.

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "lib/dotenv.hpp"
#include "sys/files.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "menu.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::first_start_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSaveQuestion =
    "Save this for future startups? This value will be saved in your .env file. If unsure, select yes.";
const std::string kPathPrompt = "Path to cache data fetched and processed from church servers.";
const std::string kThisRunOnly = "; the password is used for this run only.";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A private home and no usable session bus; origins where nothing listens (nothing here signs in).
std::map<std::string, std::string> base_env(const TempDir& dir) {
  fs::create_directories(dir.path() / "home");
  return {{"HOME", (dir.path() / "home").string()},
          {"XDG_RUNTIME_DIR", (dir.path() / "home").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
          {"SERVICE_ORIGIN", "http://127.0.0.1:9"},
          {"IDENTITY_ORIGIN", "http://localhost:9"},
          {"NO_COLOR", "1"}};
}

ProcessResult run(const std::vector<std::string>& args, const fs::path& cwd, std::map<std::string, std::string> env) {
  ProcessOptions options;
  options.args = args;
  options.cwd = cwd;
  options.env = std::move(env);
  return run_process(TIDEWELL_BINARY, options);
}

// "~/tidewell-data" used to lock the user out; now it is expanded, offered for creation, and
// saved as the folder it names, so the next start finds it.
TEST(WorkingDirectoryAnswer, TildeIsExpandedMissingFolderOfferedFileRefused) {
  TempDir dir;
  auto env = base_env(dir);
  env["CHURCH_USERNAME"] = "elder";
  env["CHURCH_PASSWORD"] = "pw";
  const fs::path home = dir.path() / "home";
  const fs::path data = home / "tidewell-data";
  dir.write("home/a file", "not a folder");

  PtyOptions options;
  options.cwd = dir.path();
  options.env = env;
  PtyProcess p(TIDEWELL_BINARY, options);
  answer_prompt(p, kPathPrompt, "~/a file");
  ASSERT_TRUE(p.wait_for_screen("Could not use " + shown_quoted(home / "a file") + ": it is not a folder."))
      << shown(p);
  answer_prompt(p, kPathPrompt, "~/tidewell-data");
  answer_prompt(p, "The folder " + shown_quoted(data) + " does not exist. Create it?", keys::kUp);  // No
  EXPECT_FALSE(fs::exists(data));
  answer_prompt(p, kPathPrompt, "~/tidewell-data");
  answer_prompt(p, "The folder " + shown_quoted(data) + " does not exist. Create it?", keys::kDown);  // Yes
  answer_prompt(p, kSaveQuestion, keys::kDown);
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "exit"));
  EXPECT_EQ(p.wait_exit(), 0) << shown(p);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::exists(data / "cookies.json"));
  EXPECT_EQ(dir.read(".env"), "WORKING_PATH=" + dotenv::format_value(data.string()) + "\n");

  // The next start takes it from .env and asks nothing.
  ProcessResult again = run({"exit"}, dir.path(), env);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

TEST(WorkingDirectoryAnswer, UnsetHomeLeavesTildeUnusableAndNothingIsSaved) {
  TempDir dir;
  auto env = base_env(dir);
  env["CHURCH_USERNAME"] = "elder";
  env["CHURCH_PASSWORD"] = "pw";
  PtyOptions options;
  options.cwd = dir.path();
  options.env = env;
  options.unset = {"HOME"};
  options.env.erase("HOME");
  PtyProcess p(TIDEWELL_BINARY, options);
  answer_prompt(p, kPathPrompt, "~");
  ASSERT_TRUE(p.wait_for_screen("HOME is not set")) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? " + kPathPrompt)) << shown(p);
  p.type(keys::kCtrlC);
  p.wait_exit();
  EXPECT_FALSE(fs::exists(dir.path() / ".env"));
}

// A WORKING_PATH that is not a folder stops the start-up with one message that names the
// setting and the path, from the environment and from .env alike.
TEST(WorkingPathSetting, NotAFolderStopsStartUpNamingSettingAndPath) {
  TempDir dir;
  const fs::path missing = dir.path() / "no such folder ";
  const fs::path file = dir.write("plain file", "x");
  struct Case {
    fs::path path;
    bool in_dotenv;
    std::string reason;
  };
  // Set but empty is refused too: it names no folder (taking the current one would scatter the
  // files wherever tidewell happens to start).
  const Case cases[] = {{missing, false, "it does not exist"},
                        {missing, true, "it does not exist"},
                        {file, false, "it is not a folder"},
                        {"", false, "an empty path names no folder"},
                        {"", true, "an empty path names no folder"}};
  for (const Case& c : cases) {
    auto env = base_env(dir);
    env["CHURCH_USERNAME"] = "elder";
    env["CHURCH_PASSWORD"] = "pw";
    fs::remove(dir.path() / ".env");
    if (c.in_dotenv)
      dotenv::append(dir.path() / ".env", "WORKING_PATH", c.path.string());
    else
      env["WORKING_PATH"] = c.path.string();
    ProcessResult r = run({"exit"}, dir.path(), env);
    EXPECT_EQ(r.exit_status, 101) << c.path;
    EXPECT_TRUE(
        contains(r.err, "Could not use the working directory " + files::quoted(c.path) + " given by WORKING_PATH"))
        << r.err;
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    EXPECT_FALSE(contains(r.err, "cookies.json")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.json")) << c.path;
  }
}

// A .env written the way people write one: quotes, export, comments. The quoted password
// signs in, which it did not while the quotes were sent as part of it.
TEST(DotenvAsWritten, QuotedValuesSignInAndABadLineIsNamed) {
  Sandbox sandbox({.args = {"--persons", "6", "--candidates", "1"}});
  TempDir dir;
  auto env = sandbox.env();
  env.erase("CHURCH_USERNAME");
  env.erase("CHURCH_PASSWORD");
  env["HOME"] = env["XDG_RUNTIME_DIR"] = (dir.path() / "home").string();
  fs::create_directories(dir.path() / "home");
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  fs::create_directories(dir.path() / "work dir");
  dir.write(".env",
            "# Tidewell settings\n"
            "export CHURCH_USERNAME=elder.demo   # the account\n"
            "CHURCH_PASSWORD=\"sandbox-password\"\n"
            "WORKING_PATH='" +
                (dir.path() / "work dir").string() +
                "'\n"
                "this line does not read\n"
                "TIDEWELL_LOG=info\n");
  ProcessResult r = run({"generate"}, dir.path(), env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Ran into an error")) << r.out;
  EXPECT_EQ(sandbox.count("people"), 1);
  EXPECT_TRUE(contains(r.err, "Could not read line 5 of " + shown_quoted(dir.path() / ".env") + ": ")) << r.err;
  EXPECT_FALSE(contains(r.err, "INFO")) << "lines after the bad one are not loaded\n" << r.err;
  EXPECT_FALSE(contains(r.err, "sandbox-password")) << r.err;
}

// Settings that can send the sign-in elsewhere are not taken from a .env others may change.
TEST(DotenvAsWritten, AFileOthersMayWriteIsNotLoaded) {
  TempDir dir;
  auto env = base_env(dir);
  fs::create_directories(dir.path() / "work");
  const fs::path file = dir.write(
      ".env", "CHURCH_USERNAME=elder\nCHURCH_PASSWORD=pw\nWORKING_PATH=" + (dir.path() / "work").string() + "\n");
  fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
  fs::create_directories(dir.path() / "sub");
  ProcessResult r = run({"exit"}, dir.path() / "sub", env);
  EXPECT_EQ(r.exit_status, 101) << "nothing loaded, so the user name is asked for, without a terminal";
  // Wine gives a file the access control list its mode bits say: others' write bit is a write
  // grant to Everyone, refused by the Windows program with its own fix.
  const std::string refusal =
      target_system() == TargetSystem::Windows
          ? "its access control list lets group Everyone write to it; its settings are ignored (fix: icacls " +
                shown_quoted(file) + " /remove:g *S-1-1-0)"
          : "other users may write to it; its settings are ignored (fix: chmod go-w " + shown_quoted(file) + ")";
  EXPECT_TRUE(contains(r.err, "Could not use " + shown_quoted(file) + ": " + refusal + "\n")) << r.err;

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ProcessResult trusted = run({"exit"}, dir.path() / "sub", env);
  EXPECT_EQ(trusted.exit_status, 0) << trusted.err;
}

// ---- A credential store that stops answering ------------------------------------------------

constexpr const char* kInsideSession = "TIDEWELL_TEST_INSIDE_KEYRING_SESSION";

pid_t keyring_daemon() {
  const char* pid = std::getenv("TIDEWELL_KEYRING_DAEMON_PID");
  return pid ? static_cast<pid_t>(std::stol(pid)) : -1;
}

// Types the password twice at the prompts.
void enter_password(PtyProcess& p) {
  answer_prompt(p, "Enter your localhost password", "s3cret");
  answer_prompt(p, "Repeat password", "s3cret");
}

// Runs only inside with-keyring.sh (see CredentialStore.StopsAnswering).
TEST(InsideKeyringSession, AStoreThatStopsAnsweringIsGivenUpOn) {
  if (!std::getenv(kInsideSession))
    GTEST_SKIP() << "needs a private Secret Service: CredentialStore.StopsAnswering runs it inside "
                    "tests/support/with-keyring.sh";
  const pid_t daemon = keyring_daemon();
  ASSERT_GT(daemon, 0);
  TempDir dir;
  fs::create_directories(dir.path() / "work");
  PtyOptions options;
  options.cwd = dir.path();
  options.env = {{"CHURCH_USERNAME", "elder"},
                 {"WORKING_PATH", (dir.path() / "work").string()},
                 {"NO_COLOR", "1"},
                 {"SERVICE_ORIGIN", "http://127.0.0.1:9"},
                 {"IDENTITY_ORIGIN", "http://localhost:9"}};

  {
    // The look-up finds the store; it stops answering before the password is stored.
    PtyProcess p(TIDEWELL_BINARY, options);
    enter_password(p);
    ASSERT_TRUE(p.wait_for("credential store for future startups?")) << p.output();
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    p.write(keys::kDown);
    p.write(keys::kEnter);
    bool gave_up = p.wait_for("The credential store did not keep the password" + kThisRunOnly, 60s);
    kill(daemon, SIGCONT);
    ASSERT_TRUE(gave_up) << p.output();
    ASSERT_TRUE(p.wait_for("Choose an option")) << p.output();
    ASSERT_TRUE(choose_from_menu(p, "exit"));
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
  }
  {
    // The store does not answer the look-up: the question is not asked at all.
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    PtyProcess p(TIDEWELL_BINARY, options);
    enter_password(p);
    bool told = p.wait_for("No credential store is available" + kThisRunOnly, 60s);
    bool menu = told && p.wait_for("Choose an option");
    kill(daemon, SIGCONT);
    ASSERT_TRUE(told && menu) << p.output();
    EXPECT_FALSE(contains(p.output(), "credential store for future startups?")) << p.output();
    ASSERT_TRUE(choose_from_menu(p, "exit"));
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
  }
}

TEST(CredentialStore, StopsAnswering) {
  if (std::getenv(kInsideSession)) GTEST_SKIP();
  ProcessOptions options;
  options.args = {fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=InsideKeyringSession.AStoreThatStopsAnsweringIsGivenUpOn"};
  options.env = {{kInsideSession, "1"}};
  options.timeout = 240s;
  ProcessResult r = run_process(kWithKeyringScript, options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[  PASSED  ] 1 test")) << r.out;
  EXPECT_FALSE(contains(r.out, "SKIPPED")) << r.out;
}

}  // namespace
}  // namespace tidewell::testing::first_start_test
