// The built program end to end: command-line words without a terminal, and the menu and the
// setting prompts in a real pseudo-terminal.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "app/commands.hpp"
#include "app/shell.hpp"
#include "menu.hpp"
#include "process.hpp"
#include "program.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::shell_test {
namespace {

using namespace std::chrono_literals;

// The help text's title and command lines, which open it: one line per row of the command
// table.
std::string help_opening() {
  std::string text = "Tidewell - a tool to get and parse a list of referrals from referral manager.\n";
  // Taking the rows from the table keeps the expected text in step when a command is added or
  // reworded; only the title is spelled out here.
  for (const commands::Command& c : commands::table())
    text += "  " + std::string(c.word) + " - " + std::string(c.help) + "\n";
  return text;
}

// The menu's first and last items, where the keys that mark an item first land.
std::string first_item() { return std::string(commands::table().front().word); }
// Calling front() or back() on an empty table is undefined, so the table needs at least one row.
// The tests below also rely on this last item ending the program with status 0 when it is chosen.
std::string last_item() { return std::string(commands::table().back().word); }

// The prompt wording is written out here instead of being taken from the program, so a changed
// prompt shows up as a wait that fails.
const std::string kSaveQuestion =
    "Save this for future startups? This value will be saved in your .env file. If unsure, select yes.";
const std::string kPathPrompt =
    "Path to cache data fetched and processed from church servers. If unsure, just press enter for the default "
    "value.";

// A private home, no usable session bus (so no test can reach a real keyring) and origins on
// loopback ports where nothing listens.
std::map<std::string, std::string> base_env(const TempDir& dir) {
  // The home directory has to exist before the program starts. The bus path below is merely named
  // and not created, so the address leads to no socket.
  std::filesystem::create_directories(dir.path() / "home");
  return {{"HOME", (dir.path() / "home").string()},
          {"XDG_RUNTIME_DIR", (dir.path() / "home").string()},
          {"XDG_DATA_HOME", (dir.path() / "home").string()},
          {"XDG_CONFIG_HOME", (dir.path() / "home").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
          {"SERVICE_ORIGIN", "http://127.0.0.1:9"},
          {"IDENTITY_ORIGIN", "http://localhost:9"}};
}

// With all three settings in the environment the program has nothing to ask, and because
// WORKING_PATH names its own directory, a test can check that the default rm_working_path does not
// appear.
std::map<std::string, std::string> env_with_settings(const TempDir& dir) {
  auto env = base_env(dir);
  std::filesystem::create_directories(dir.path() / "work");
  env["CHURCH_USERNAME"] = "elder.smith";
  env["CHURCH_PASSWORD"] = "pw";
  env["WORKING_PATH"] = (dir.path() / "work").string();
  return env;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa". An empty needle matches at each position and at the end, giving size + 1, so
// callers pass real text.
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The whole output of `tidewell help`: the title and command lines, then the options, the
// settings, the exit statuses and where the README is.
std::string help_output() {
  // The directory lives until the run has ended, and no variables are passed. The exit status is
  // not looked at here; callers compare the text.
  TempDir dir;
  return run_tidewell({"help"}, dir.path(), {}).out;
}

TEST(CommandLine, HelpNamesTheOptionsTheSettingsTheStatusesAndTheReadme) {
  const std::string out = help_output();
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // check. The added newline demands a blank line after the last command row.
  ASSERT_EQ(out.rfind(kStartLine + help_opening() + "\n", 0), 0u) << out;
  // Only the presence of these names is required, so the rest of the help can be reordered or
  // reworded without touching this test.
  for (const char* part : {"--version", "CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH", "SERVICE_ORIGIN",
                           "IDENTITY_ORIGIN", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "TIDEWELL_LOG",
                           "TIDEWELL_PARALLEL_REQUESTS", "NO_COLOR", "README.md", "101 start-up failed"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
}

TEST(CommandLine, WordRunsOnceAndEndsWithItsStatus) {
  // The suffix begins with the closing quote, so each case adds only the word itself: Report gives
  // 'Report' and the empty argument gives ''.
  const std::string unknown_suffix = "' - run without arguments to see options\n";
  const std::string help = help_output();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // Unknown words end with status 2 and report on standard output, not standard error. The last
  // two rows bound the suggestion: Report differs from report in one letter and gets "Did you
  // mean", REPORT differs in all six and does not.
  const Case cases[] = {
      {{"help"}, help, 0},
      {{"-h"}, help, 0},
      {{"help", "extra", "words"}, help, 0},
      {{"exit"}, kStartLine, 0},
      {{""},
       kStartLine + "Ran into an error while processing: Unknown usage '" + unknown_suffix +
           "`tidewell help` lists the commands.\n",
       2},
      {{"Report"},
       kStartLine + "Ran into an error while processing: Unknown usage 'Report" + unknown_suffix +
           "Did you mean `report`? `tidewell help` lists the commands.\n",
       2},
      {{"REPORT"},
       kStartLine + "Ran into an error while processing: Unknown usage 'REPORT" + unknown_suffix +
           "`tidewell help` lists the commands.\n",
       2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ProcessResult r = run_tidewell(c.args, dir.path(), env_with_settings(dir));
    // An empty argument would leave the failure message without a label.
    std::string label = c.args[0].empty() ? "<empty>" : c.args[0];
    EXPECT_EQ(r.exit_status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".env")) << label;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "rm_working_path")) << label;
  }
}

// WORKING_PATH is given in the file alone, and a run without it ends with 101, so status 0 here
// means the .env one directory up was found.
TEST(CommandLine, SettingsFromAParentDotenvNeedNoTerminal) {
  TempDir dir;
  auto env = base_env(dir);
  env["CHURCH_PASSWORD"] = "pw";
  env["CHURCH_USERNAME"] = "from environment";
  dir.write(".env", "CHURCH_USERNAME=from file\nWORKING_PATH=" + dir.path().string() + "\n");
  std::filesystem::create_directories(dir.path() / "sub");
  ProcessResult r = run_tidewell({"exit"}, dir.path() / "sub", env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, kStartLine);
  // Reading settings from the parent must not create a second file in the start directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub/.env"));
}

TEST(CommandLine, MissingSettingWithoutTerminalIsFatal) {
  TempDir dir;
  auto env = env_with_settings(dir);
  for (const char* missing : {"CHURCH_USERNAME", "WORKING_PATH"}) {
    // Each round starts from the complete set again, so exactly one setting is missing at a time.
    auto partial = env;
    partial.erase(missing);
    ProcessResult r = run_tidewell({"exit"}, dir.path(), partial);
    // This is the status the help text lists as "start-up failed". The start line is already out
    // by then, and the reason goes to standard error, unlike the unknown-word message above.
    EXPECT_EQ(r.exit_status, 101) << missing;
    EXPECT_EQ(r.out, kStartLine) << missing;
    EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(missing) + " is not set"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".env"));
  }
}

// Help and the version need no setting and ask nothing, even without a terminal.
TEST(CommandLine, HelpAndVersionAnswerWithoutSettings) {
  // The version is expected as a single line without the start line, whereas the help output
  // begins with it.
  const std::string version_line = std::string("tidewell ") + TIDEWELL_VERSION + "\n";
  const std::string help = help_output();
  const std::pair<std::string, std::string> cases[] = {
      {"help", help}, {"-h", help}, {"--help", help}, {"--version", version_line}};
  for (const auto& [word, out] : cases) {
    TempDir dir;
    ProcessResult r = run_tidewell({word}, dir.path(), base_env(dir));
    EXPECT_EQ(r.exit_status, 0) << word << ": " << r.err;
    EXPECT_EQ(r.out, out) << word;
    EXPECT_EQ(r.err, "") << word;
    // WORKING_PATH is unset here, so a program that went on to the settings could leave its
    // default directory behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "rm_working_path")) << word;
  }
}

// A help word after a command word prints that command's help and runs nothing: no setting is
// looked at, nothing asked, nothing written, whatever else follows.
TEST(CommandLine, AHelpWordAfterACommandWordPrintsItsHelpInsteadOfRunningIt) {
  for (const commands::Command& c : commands::table()) {
    const std::string word(c.word);
    // The third form puts another word in between, so the help word has to be looked for beyond
    // the second argument.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{word, "--help"}, {word, "-h"}, {word, "extra", "--help"}}) {
      SCOPED_TRACE(args[0] + " " + args.back());
      TempDir dir;
      ProcessResult r = run_tidewell(args, dir.path(), base_env(dir));
      EXPECT_EQ(r.exit_status, 0) << r.err;
      // The expected text comes from the program's own function, so this checks that the right
      // help is printed and nothing else, not how it is worded.
      EXPECT_EQ(r.out, kStartLine + shell::command_help_text(word));
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(std::filesystem::exists(dir.path() / ".env"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "rm_working_path"));
    }
  }
}

// GoogleTest builds a new fixture for each test, so each one gets an empty directory. The process
// is a local of the test body and is gone before dir_ is removed.
class Terminal : public ::testing::Test {
 protected:
  // No command word is passed, so the program asks for missing settings and then shows the menu.
  PtyProcess start(std::map<std::string, std::string> env, const std::filesystem::path& cwd) {
    PtyOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return PtyProcess(TIDEWELL_BINARY, options);
  }
  TempDir dir_;
};

TEST_F(Terminal, MenuKeysMarkAndChoose) {
  auto env = env_with_settings(dir_);
  env["NO_COLOR"] = "1";
  PtyProcess p = start(env, dir_.path());
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  // Waiting for the last item as well means the list is drawn to its end before any key is sent.
  ASSERT_TRUE(p.wait_for_screen("  " + last_item())) << shown(p);
  // Nothing is marked yet: Enter, Escape and q do nothing.
  p.type(keys::kEnter);
  p.type(keys::kEscape);
  p.type("q");
  p.type(keys::kEscape);
  p.type(keys::kUp);  // marks the last item
  // The pointer sign stands before the marked item. Seeing it first proves that Up in an unmarked
  // menu goes to the bottom, and that the Enter below has something to choose.
  ASSERT_TRUE(p.wait_until([](const Screen& s) { return s.shows("\u276f " + last_item()); })) << shown(p);
  p.type(keys::kEnter);
  EXPECT_EQ(p.wait_exit(), 0);
  const Screen& screen = p.screen();
  // The middle dot follows the question once it is answered. A single one shows that the earlier
  // Enter, Escape and q chose nothing.
  EXPECT_EQ(screen.times_shown("Choose an option \u00b7"), 1u) << shown(p);
  EXPECT_EQ(screen.times_shown("\u2714 Choose an option \u00b7 " + last_item()), 1u) << shown(p);
  EXPECT_EQ(screen.times_shown("Ran into an error"), 0u) << shown(p);
  EXPECT_FALSE(screen.any_styled()) << "colour despite NO_COLOR";
  // The raw byte stream is compared on POSIX alone; elsewhere the rendered screen has to do.
  if (on_posix()) {
    const std::string& out = p.output();
    EXPECT_EQ(count(out, "Choose an option \u00b7"), 1u) << out;
    EXPECT_NE(out.find("\u2714 Choose an option \u00b7 " + last_item()), std::string::npos) << out;
    // The pattern matches colour and style sequences such as ESC[36m. Cursor movements end in
    // other letters, so they are still allowed.
    EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9;]*m"))) << "colour sequences despite NO_COLOR";
  }
}

TEST_F(Terminal, FailedCommandShowsTheErrorAndTheMenuComesBack) {
  PtyProcess p = start(env_with_settings(dir_), dir_.path());
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  // j marks the first item and moves down to the last; Tab wraps round to the first.
  p.type(std::string(menu_size(), 'j'));
  // With five items, five j's would mark items 1, 2, 3, 4, 5, and Tab then returns to item 1.
  p.type(keys::kTab);
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("Choose an option \u00b7 " + first_item())) << shown(p);
  // The command is expected to fail: the settings are complete, but the origins lead to ports
  // where nothing listens.
  ASSERT_TRUE(p.wait_for_screen("Ran into an error while processing: ")) << shown(p);
  // An open question starts with "?", an answered one with a check mark, so the first menu's
  // answered line cannot satisfy this wait.
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  // Shift-Tab marks the last item, k moves up, the down arrow back down.
  p.type(keys::kShiftTab);
  p.type("k");
  p.type(keys::kDown);
  // The space bar chooses the marked item just as Enter does.
  p.type(" ");
  EXPECT_EQ(p.wait_exit(), 0);
  const Screen& screen = p.screen();
  EXPECT_EQ(screen.times_shown("Ran into an error while processing: "), 1u) << shown(p);
  // The answer shows in the theme's colour, cyan.
  ASSERT_TRUE(screen.shows("\u2714 Choose an option \u00b7 " + last_item())) << shown(p);
  Screen::Position answer = screen.find("\u00b7 " + last_item());
  // The position found is that of the dot; the answer starts after the dot and a blank, so a dot
  // in column 20 puts it in column 22.
  answer.column += 2;
  // The remainder folds the bright colours onto the normal ones: 6 and 14 both give 6, so cyan and
  // bright cyan both pass.
  EXPECT_EQ(screen.style(answer).foreground % 8, 6) << "at " << answer.row << ", " << answer.column << "\n" << shown(p);
  if (on_posix()) {
    const std::string& out = p.output();
    // In these sequences 0 resets, 2 is dim and 36 is cyan: the dot is dim and the answer cyan.
    EXPECT_NE(out.find("Choose an option\x1b[0m \x1b[2m\u00b7\x1b[0m \x1b[36m" + first_item()), std::string::npos)
        << out;
    EXPECT_NE(out.find("Choose an option\x1b[0m \x1b[2m\u00b7\x1b[0m \x1b[36m" + last_item()), std::string::npos)
        << out;
    EXPECT_EQ(count(out, "Ran into an error while processing: "), 1u);
  }
}

// None of the three settings is given, so the program asks for username, password and path in turn
// before it shows the menu.
TEST_F(Terminal, SettingPromptsAskSaveAndAppendToDotenv) {
  auto env = base_env(dir_);
  env["NO_COLOR"] = "1";
  // The blank in the directory name carries over into the default path, which must then be quoted
  // in .env, as the last check expects.
  std::filesystem::path cwd = dir_.path() / "start here";
  std::filesystem::create_directories(cwd);
  // Under Wine, a Credential Manager of the test's own, empty: no password kept by another test.
  OwnWinePrefix own_store("setting-prompts");
  // The private store is set up before the program starts and, being declared first, is destroyed
  // after the process.
  PtyProcess p = start(env, cwd);

  // A screen row holds no newline, so the one that ends the start line is cut off.
  ASSERT_TRUE(p.wait_for_screen(kStartLine.substr(0, kStartLine.size() - 1))) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? Enter your localhost username")) << shown(p);
  p.type(keys::kEnter);  // empty: asked again
  // The 2 asks for a second showing of the question. The mark in front is left out because it
  // changes once a question has been answered.
  ASSERT_TRUE(p.wait_for_screen("Enter your localhost username", 2)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? Enter your localhost username")) << shown(p);
  p.type("elder.smith");
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("? " + kSaveQuestion)) << shown(p);
  // Down in an unmarked list marks its first choice, Yes; that is why the username ends up in
  // .env.
  p.type(keys::kDown);
  p.type(keys::kEnter);

  ASSERT_TRUE(p.wait_for_screen("? Enter your localhost password")) << shown(p);
  p.type("first-try");
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("? Repeat password")) << shown(p);
  p.type("second-try");
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("Error: the passwords don't match.")) << shown(p);
  // A mismatch starts over with the password itself, not just its repetition, so both prompts
  // appear a second time.
  ASSERT_TRUE(p.wait_for_screen("Enter your localhost password", 2)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? Enter your localhost password")) << shown(p);
  p.type("s3cret pw");
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("Repeat password", 2)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? Repeat password")) << shown(p);
  p.type("s3cret pw");
  p.type(keys::kEnter);
  const std::string keep_question =
      "? Keep the password in your system's credential store for future startups? If unsure, select yes.";
  if (on_posix()) {
    // There is no Secret Service to keep it in (no session bus), so keeping it is not offered.
    ASSERT_TRUE(p.wait_for_screen("No credential store is available; the password is used for this run only."))
        << shown(p);
  } else {
    // Credential Manager is always there: keeping it is offered, and No keeps nothing.
    ASSERT_TRUE(p.wait_for_screen(keep_question)) << shown(p);
    // Moving up in an unmarked list marks its last choice, No.
    p.type("k");
    p.type(keys::kEnter);
  }

  std::filesystem::path fallback = cwd / "rm_working_path";
  ASSERT_TRUE(p.wait_for_screen(kPathPrompt)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("(" + shown_path(fallback) + ")")) << shown(p);
  // The default directory already exists while the question is still open, before any answer is
  // given.
  EXPECT_TRUE(std::filesystem::is_directory(fallback));
  p.type(keys::kEnter);  // takes the default
  // The first showing belonged to the username; this one is for the path.
  ASSERT_TRUE(p.wait_for_screen(kSaveQuestion, 2)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? " + kSaveQuestion)) << shown(p);
  p.type(keys::kDown);
  p.type(keys::kEnter);

  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "exit"));
  EXPECT_EQ(p.wait_exit(), 0);

  const Screen& screen = p.screen();
  // The mismatched round counts as answered too, hence two.
  EXPECT_EQ(screen.times_shown("\u2714 Enter your localhost password"), 2u) << shown(p);
  EXPECT_EQ(screen.times_shown("No credential store is available"), on_posix() ? 1u : 0u) << shown(p);
  // The password was typed, but nothing of it is on the screen.
  for (const char* typed : {"first-try", "second-try", "s3cret", "first", "second", "s3"})
    EXPECT_EQ(screen.times_shown(typed), 0u) << typed << "\n" << shown(p);
  // This question and the missing-store message exclude each other: each platform shows exactly
  // one of them.
  EXPECT_EQ(screen.times_shown("credential store for future startups"), on_posix() ? 0u : 1u) << shown(p);
  if (on_posix()) {
    const std::string& out = p.output();
    EXPECT_EQ(count(out, "\u2714 Enter your localhost password"), 2u);
    EXPECT_EQ(count(out, "No credential store is available"), 1u);
    // The raw stream would also reveal characters that were echoed and then erased, which the
    // final screen cannot.
    EXPECT_EQ(out.find("first-try"), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    EXPECT_EQ(out.find("credential store for future startups"), std::string::npos);
  }
  // Binary mode leaves line ends as they were written, so a carriage return would make the
  // comparison fail.
  std::ifstream in(cwd / ".env", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::string dotenv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing the whole file also shows that no password line was written.
  EXPECT_EQ(dotenv, "CHURCH_USERNAME=elder.smith\nWORKING_PATH='" + shown_path(fallback) + "'\n");  // a blank in it
}

TEST_F(Terminal, LineEditingAndAnswerNo) {
  auto env = base_env(dir_);
  env["NO_COLOR"] = "1";
  // With the password given, only the username and the path are asked for.
  env["CHURCH_PASSWORD"] = "pw";
  // A .env that already holds an unrelated line shows whether saving adds to the file or replaces
  // it.
  dir_.write(".env", "OTHER=1\n");
  // The typed working directory is not created by the prompt; the client needs it to exist.
  std::filesystem::create_directories(dir_.path() / "\u00f6\u00e9rk dir/Xa");
  PtyProcess p = start(env, dir_.path());

  ASSERT_TRUE(p.wait_for_screen("? Enter your localhost username")) << shown(p);
  p.type("elder");
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("? " + kSaveQuestion)) << shown(p);
  p.type("k");  // marks No
  p.type(keys::kEnter);

  ASSERT_TRUE(p.wait_for_screen("? " + kPathPrompt)) << shown(p);
  p.type("xyz");
  // This clears the line, so nothing of "xyz" may turn up in the answer.
  p.type(keys::kCtrlU);
  p.type("w\u00f6rk dir/ab");
  p.type(keys::kLeft);
  p.type(keys::kLeft);
  p.type("X");  // wörk dir/X|ab
  p.type(keys::kEnd);
  p.type(keys::kBackspace);  // wörk dir/Xa
  p.type(keys::kHome);
  p.type(keys::kDelete);  // örk dir/Xa
  // The letter passed over takes two bytes in UTF-8. The cursor has to move by a whole character,
  // or the next insertion would split it.
  p.type(keys::kRight);
  p.type("\u00e9");  // öérk dir/Xa
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("\u2714 " + kPathPrompt)) << shown(p);
  EXPECT_EQ(p.screen().times_shown("\u00b7 \u00f6\u00e9rk dir/Xa"), 1u) << shown(p);
  if (on_posix()) {
    // The carriage return straight after the answer rules out leftovers of the editing, such as
    // the b that was deleted.
    ASSERT_TRUE(p.wait_for("\u00b7 \u00f6\u00e9rk dir/Xa\r")) << p.unmatched();
  }
  ASSERT_TRUE(p.wait_for_screen(kSaveQuestion, 2)) << shown(p);
  ASSERT_TRUE(p.wait_for_screen("? " + kSaveQuestion)) << shown(p);
  p.type("j");  // marks Yes
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "exit"));
  EXPECT_EQ(p.wait_exit(), 0);

  // The old line stays first, the username answered with No is absent, and the path is kept
  // relative as typed, in quotes because of its blank.
  EXPECT_EQ(dir_.read(".env"), "OTHER=1\nWORKING_PATH='\u00f6\u00e9rk dir/Xa'\n");
  // The default directory is made before the question is answered, so it exists even though
  // another path was chosen.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "rm_working_path"));
  // The relative path is resolved against the directory the program was started in.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "\u00f6\u00e9rk dir/Xa/cookies.json"));
}

TEST_F(Terminal, CtrlCRestoresTheTerminalAndEndsByInterrupt) {
  PtyProcess p = start(base_env(dir_), dir_.path());
  ASSERT_TRUE(p.wait_for_screen("Enter your localhost username")) << shown(p);
  p.type("abc");
  // Seeing the typed letters shows that the prompt is reading keys, so Ctrl-C arrives in the
  // middle of an edit.
  ASSERT_TRUE(p.wait_for_screen("Enter your localhost username \u203a abc")) << shown(p);
  p.type(keys::kCtrlC);
  EXPECT_EQ(p.wait_exit(), interrupted_status());
  EXPECT_TRUE(p.screen().cursor_visible());
  struct termios mode;
  // The master side reports the modes the program left on its terminal. Without ECHO later typing
  // would be invisible, without ICANON there would be no line input, and without ISIG Ctrl-C would
  // no longer interrupt.
  ASSERT_EQ(tcgetattr(p.master_fd(), &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ISIG);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".env"));
}

TEST_F(Terminal, CtrlDOnAnEmptyLineIsFatalAndRestoresTheTerminal) {
  PtyProcess p = start(base_env(dir_), dir_.path());
  ASSERT_TRUE(p.wait_for_screen("Enter your localhost username")) << shown(p);
  // Nothing has been typed yet, so the key counts as end of input.
  p.type(keys::kCtrlD);
  ASSERT_TRUE(p.wait_for_screen("end of input")) << shown(p);
  // End of input at a prompt is a failed start-up, with the same status as a missing setting
  // without a terminal.
  EXPECT_EQ(p.wait_exit(), 101);
  EXPECT_TRUE(p.screen().cursor_visible());
  struct termios mode;
  ASSERT_EQ(tcgetattr(p.master_fd(), &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

}  // namespace
}  // namespace tidewell::testing::shell_test
