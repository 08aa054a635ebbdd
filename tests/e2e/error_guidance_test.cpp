// Failures that say what to do, end to end with the built program: a sign-in the identity
// provider refuses (where the password came from, and in the menu a second chance in a real
// pseudo-terminal, with and without a credential store), a setting missing in a job without a
// terminal, a certificate that does not verify against the certificates a setting chose, and a
// word that is no command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programs.hpp"
#include "sys/keyring.hpp"
#include "process.hpp"
#include "program.hpp"
#include "menu.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"
#include "test_tls.hpp"

namespace tidewell::testing::error_guidance_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Text that opens the report of a failed command on standard output, right after kStartLine. The
// missing-setting test finds its message on standard error instead, where this prefix plays no
// part.
const std::string kErrorPrefix = "Ran into an error while processing: ";
const std::string kRefused = "The identity provider did not accept the user name and password.";
// Tail of the exact comparisons below. The blank line in front and the line feed at the end belong
// to it, so the advice on the password has to stand between kRefused and this text.
const std::string kCause = "\n\nCaused by:\n    missing field `success` in the password response\n";
// Tests search the output for this value to prove that it is not shown, so it must stay a string
// that no expected message contains.
const std::string kWrongPassword = "not-the-password";
const std::string kRightPassword = "sandbox-password";  // the sandbox's default account

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches by restarting one character after each hit, so overlapping ones count too: "aa"
// occurs twice in "aaa".
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The sandbox's settings with a working directory, a home and no usable session bus in `dir`.
std::map<std::string, std::string> sandbox_env(const Sandbox& sandbox, const TempDir& dir) {
  // create_directories accepts a folder that is already there, so a test may call this function
  // repeatedly with the same `dir`, as the certificate test does for each of its cases.
  fs::create_directories(dir.path() / "work");
  fs::create_directories(dir.path() / "home");
  auto env = sandbox.env();
  env["WORKING_PATH"] = (dir.path() / "work").string();
  env["HOME"] = (dir.path() / "home").string();
  // D-Bus clients may fall back to a bus socket in XDG_RUNTIME_DIR, so it points at the empty home
  // as well. Otherwise a desktop session's credential store could still be found.
  env["XDG_RUNTIME_DIR"] = (dir.path() / "home").string();
  // Nothing creates `no-bus`, so connecting to the session bus fails and the program reports that
  // no credential store is available. Tests that expect that message depend on this.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  // Colour sequences would break the comparisons of whole outputs and the searches for phrases in
  // them.
  env["NO_COLOR"] = "1";
  return env;
}

// Runs the built program with `word` as its single argument and waits up to 30 seconds. A name in
// `unset` is removed from `env` and also handed on in the options, so the two cannot contradict
// each other. The removal has to come before both are moved into the options.
ProcessResult run(const std::string& word, const fs::path& cwd, std::map<std::string, std::string> env,
                  std::vector<std::string> unset = {}) {
  ProcessOptions options;
  options.args = {word};
  options.cwd = cwd;
  for (const std::string& name : unset) env.erase(name);
  options.env = std::move(env);
  options.unset = std::move(unset);
  options.timeout = 30s;
  return run_process(TIDEWELL_BINARY, options);
}

// ---- A refused sign-in on the command line -------------------------------------------------

TEST(RefusedSignIn, SaysWhereThePasswordCameFromAndHowToChangeIt) {
  Sandbox sandbox;
  struct Case {
    std::string name;
    bool in_dotenv;        // CHURCH_PASSWORD in a .env file rather than in the environment
    std::string start_in;  // the folder tidewell starts in, below the test's folder
  };
  const Case cases[] = {{"the environment", false, ""}, {"a .env file", true, ""}, {"a parent's .env", true, "sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto env = sandbox_env(sandbox, dir);
    fs::path cwd = dir.path() / c.start_in;
    fs::create_directories(cwd);
    std::string source, change;
    if (c.in_dotenv) {
      env.erase("CHURCH_PASSWORD");
      fs::path file = dir.write(".env", "CHURCH_PASSWORD=" + kWrongPassword + "\n");
      source = "the CHURCH_PASSWORD line of \"" + shown_path(file) + "\"";
      change = "Correct that line, or remove it to be asked for the password at the next start.";
    } else {
      env["CHURCH_PASSWORD"] = kWrongPassword;
      source = "the environment variable CHURCH_PASSWORD";
      change =
          "Set CHURCH_PASSWORD to the right password where tidewell is started, or unset it to be asked for "
          "the password.";
    }
    ProcessResult r =
        run("report", cwd, env, c.in_dotenv ? std::vector<std::string>{"CHURCH_PASSWORD"} : std::vector<std::string>{});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out, kStartLine + kErrorPrefix + kRefused + "\nThe password came from " + source + ". " + change +
                         " If the user name is wrong, correct CHURCH_USERNAME." + kCause);
    EXPECT_FALSE(contains(r.out + r.err, kWrongPassword));
    EXPECT_EQ(sandbox.count("answer"), 1);
    sandbox.reset();
  }
}

// ---- The menu's second chance ----------------------------------------------------------------

void choose_report(PtyProcess& p) {
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "report"));
}

void type_password_twice(PtyProcess& p, const std::string& password) {
  answer_prompt(p, "Enter your 127.0.0.1 password", password);
  answer_prompt(p, "Repeat password", password);
}

void choose_exit(PtyProcess& p) {
  ASSERT_TRUE(p.wait_for_screen("? Choose an option")) << shown(p);
  ASSERT_TRUE(choose_from_menu(p, "exit"));
}

const std::string kKeepQuestion = "credential store for future startups?";

// After a typed password: with no credential store (no session bus here), says so; with one
// (Credential Manager, always there on Windows), keeping it is offered, and No is chosen.
void password_not_kept(PtyProcess& p) {
  if (on_posix()) {
    ASSERT_TRUE(p.wait_for_screen("No credential store is available; the password is used for this run only."))
        << shown(p);
  } else {
    answer_prompt(p, "Keep the password in your system's " + kKeepQuestion, "k");  // k marks No
  }
}

TEST(RefusedSignIn, TheMenuAsksForThePasswordAgainAndTheNextCommandSucceeds) {
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  for (const bool from_environment : {true, false}) {
    SCOPED_TRACE(from_environment ? "from the environment" : "typed at the first start");
    sandbox.reset();
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.env = sandbox_env(sandbox, dir);
    // Under Wine, a typed password meets a Credential Manager of the test's own, empty.
    std::optional<OwnWinePrefix> own_store;
    if (from_environment) {
      options.env["CHURCH_PASSWORD"] = kWrongPassword;
    } else {
      options.env.erase("CHURCH_PASSWORD");
      options.unset = {"CHURCH_PASSWORD"};
      own_store.emplace("refused-sign-in");
    }
    PtyProcess p(TIDEWELL_BINARY, options);
    if (!from_environment) {
      type_password_twice(p, kWrongPassword);
      ASSERT_NO_FATAL_FAILURE(password_not_kept(p));
    }
    const std::string source = from_environment ? "the environment variable CHURCH_PASSWORD" : "the password prompt";

    ASSERT_NO_FATAL_FAILURE(choose_report(p));
    ASSERT_TRUE(p.wait_for_screen(kErrorPrefix + kRefused)) << shown(p);
    ASSERT_TRUE(p.wait_for_screen("The password came from " + source +
                                  ". The next command that needs the service asks for it again."))
        << shown(p);

    ASSERT_NO_FATAL_FAILURE(choose_report(p));
    ASSERT_TRUE(
        p.wait_for_screen("The identity provider did not accept the password from " + source + ". Type it again."))
        << shown(p);
    type_password_twice(p, kRightPassword);
    if (from_environment) {
      // The environment still wins at the next start: keeping it elsewhere is not offered.
      ASSERT_TRUE(
          p.wait_for_screen("This password serves this run only: the next start takes the password from the "
                            "environment variable CHURCH_PASSWORD again. Set CHURCH_PASSWORD to the right password"))
          << shown(p);
    } else {
      ASSERT_NO_FATAL_FAILURE(password_not_kept(p));
    }
    ASSERT_TRUE(p.wait_for_screen("Unassigned Zuzedazis")) << shown(p);
    ASSERT_NO_FATAL_FAILURE(choose_exit(p));
    EXPECT_EQ(p.wait_exit(), 0) << shown(p);

    const Screen& screen = p.screen();
    EXPECT_EQ(screen.times_shown(kErrorPrefix), 1u) << shown(p);
    EXPECT_EQ(screen.times_shown(kKeepQuestion), on_posix() || from_environment ? 0u : 2u) << shown(p);
    EXPECT_EQ(screen.times_shown(kWrongPassword), 0u) << shown(p);
    EXPECT_EQ(screen.times_shown(kRightPassword), 0u) << shown(p);
    if (on_posix()) {
      const std::string& out = p.output();
      EXPECT_EQ(count(out, kErrorPrefix), 1u) << out;
      EXPECT_FALSE(contains(out, kKeepQuestion)) << out;
      EXPECT_FALSE(contains(out, kWrongPassword)) << out;
      EXPECT_FALSE(contains(out, kRightPassword)) << out;
    }
    EXPECT_EQ(sandbox.count("answer"), 2);
    EXPECT_FALSE(fs::exists(dir.path() / ".env"));
  }
}

// ---- The same with a credential store (a private Secret Service) ---------------------------

constexpr const char* kInsideSession = "TIDEWELL_TEST_INSIDE_KEYRING_SESSION";

// Runs only inside with-keyring.sh (see RefusedSignIn.AKeptPasswordIsReplacedInTheStore).
TEST(InsideKeyringSession, AWrongPasswordInTheStoreIsTypedAgainAndKept) {
  if (!std::getenv(kInsideSession))
    GTEST_SKIP()
        << "runs inside its own Secret Service only, started by RefusedSignIn.AKeptPasswordIsReplacedInTheStore";
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  keyring::system().store("CHURCH_PASSWORD", kWrongPassword);
  TempDir dir;
  auto env = sandbox_env(sandbox, dir);
  env.erase("CHURCH_PASSWORD");
  env.erase("DBUS_SESSION_BUS_ADDRESS");  // the private session's bus
  env.erase("HOME");
  env.erase("XDG_RUNTIME_DIR");

  // On the command line: the message names the store and how to replace what it holds.
  ProcessResult refused = run("report", dir.path(), env, {"CHURCH_PASSWORD"});
  EXPECT_EQ(refused.exit_status, 1) << refused.err;
  EXPECT_EQ(refused.out, kStartLine + kErrorPrefix + kRefused +
                             "\nThe password came from the credential store (its entry CHURCH_PASSWORD). Run "
                             "tidewell without arguments to type the password again and keep the new one, or remove "
                             "the credential store's entry with `secret-tool clear name CHURCH_PASSWORD` to be asked "
                             "at the next start. If the user name is wrong, correct CHURCH_USERNAME." +
                             kCause);

  // In the menu: typed again, kept in the store in place of the wrong one.
  PtyOptions options;
  options.cwd = dir.path();
  options.env = env;
  options.unset = {"CHURCH_PASSWORD"};
  PtyProcess p(TIDEWELL_BINARY, options);
  ASSERT_NO_FATAL_FAILURE(choose_report(p));
  ASSERT_TRUE(
      p.wait_for("The password came from the credential store (its entry CHURCH_PASSWORD). The next "
                 "command that needs the service asks for it again."))
      << p.output();
  ASSERT_NO_FATAL_FAILURE(choose_report(p));
  type_password_twice(p, kRightPassword);
  ASSERT_TRUE(p.wait_for_screen(kKeepQuestion)) << shown(p);
  p.type(keys::kDown);  // marks Yes
  p.type(keys::kEnter);
  ASSERT_TRUE(p.wait_for("Unassigned Zuzedazis")) << p.output();
  ASSERT_NO_FATAL_FAILURE(choose_exit(p));
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  EXPECT_EQ(keyring::system().lookup("CHURCH_PASSWORD").secret, kRightPassword);

  // The next start takes the kept password and signs in without asking.
  TempDir next;
  auto next_env = env;
  next_env["WORKING_PATH"] = next.path().string();
  ProcessResult again = run("generate", next.path(), next_env, {"CHURCH_PASSWORD"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, kStartLine);
}

TEST(RefusedSignIn, AKeptPasswordIsReplacedInTheStore) {
  if (std::getenv(kInsideSession)) GTEST_SKIP();
  ProcessOptions options;
  options.args = {fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=InsideKeyringSession.AWrongPasswordInTheStoreIsTypedAgainAndKept"};
  options.env = {{kInsideSession, "1"}};
  options.timeout = 240s;
  ProcessResult r = run_process(fs::path(kWithKeyringScript), options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[  PASSED  ] 1 test")) << r.out;
  EXPECT_FALSE(contains(r.out, "SKIPPED")) << r.out;
}

// ---- A setting missing in a job without a terminal ---------------------------------------------

TEST(MissingSetting, WithoutATerminalNamesTheSettingThePlacesLookedAndHowToGiveIt) {
  struct Case {
    std::string missing;
    bool dotenv;  // the other settings in a .env file in the starting folder
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"CHURCH_USERNAME",
       false,
       {"Error: tidewell could not go on: CHURCH_USERNAME is not set, and it cannot be asked for: standard input is "
        "not a terminal.\nLooked in: the environment; no .env file in \"",
        "\" or a folder above it.\nGive it in the environment that starts tidewell (CHURCH_USERNAME=...), or as a "
        "line CHURCH_USERNAME=... in a .env file in the folder tidewell starts in, or start tidewell once in a "
        "terminal to be asked.\n"}},
      {"CHURCH_PASSWORD",
       true,
       {"CHURCH_PASSWORD is not set, and it cannot be asked for: standard input is not a terminal.\nLooked in: the "
        "environment; the .env file \"",
        shown_relative("/.env") + "\" (no CHURCH_PASSWORD line); the credential store " +
            // Under Wine the prefix's Credential Manager is always there.
            (target_system() == TargetSystem::Windows ? "(no entry CHURCH_PASSWORD)" : "(not available)") +
            ".\nGive it in the environment",
        "(readable only by you), or start tidewell once in a terminal to type it and keep it in the credential "
        "store.\n"}},
      {"WORKING_PATH", true, {"WORKING_PATH is not set", "(no WORKING_PATH line).\n", "; the folder must exist."}},
  };
  // Under Wine, a Credential Manager of this test's own, where no other test kept a password.
  OwnWinePrefix own_store("missing-setting");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing + (c.dotenv ? " with a .env" : ""));
    TempDir dir;
    fs::create_directories(dir.path() / "home");
    std::map<std::string, std::string> given = {
        {"CHURCH_USERNAME", "elder.smith"}, {"CHURCH_PASSWORD", "pw"}, {"WORKING_PATH", dir.path().string()}};
    given.erase(c.missing);
    std::map<std::string, std::string> env = {
        {"HOME", (dir.path() / "home").string()},
        {"XDG_RUNTIME_DIR", (dir.path() / "home").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()}};
    if (c.dotenv) {
      std::string lines;
      for (const auto& [name, value] : given) lines += name + "='" + value + "'\n";
      dir.write(".env", lines);
    } else {
      env.insert(given.begin(), given.end());
    }
    ProcessResult r = run("report", dir.path(), env);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, kStartLine);
    size_t at = 0;
    for (const std::string& part : c.parts) {
      size_t found = r.err.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\n---\n" << r.err;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_FALSE(contains(r.err, "Cannot show the prompt")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "rm_working_path"));
    EXPECT_EQ(fs::exists(dir.path() / ".env"), c.dotenv);
  }
}

// ---- A certificate that does not verify ------------------------------------------------------

TEST(CertificateFailure, NamesTheCertificatesTrustedAndTheSettingThatChoseThem) {
  Sandbox sandbox;
  TempDir dir;
  fs::create_directories(dir.path() / "other");
  fs::create_directories(dir.path() / "empty-folder");
  const fs::path other_ca = make_test_tls(dir.path() / "other").ca_cert;
  const std::string other = "\"" + other_ca.string() + "\"";
  const std::string folder = "\"" + (dir.path() / "empty-folder").string() + "\"";
  const std::string missing = (dir.path() / "missing.pem").string();
  const std::string point =
      ". Point CURL_CA_BUNDLE (or SSL_CERT_FILE, SSL_CERT_DIR) at the CA certificates that "
      "sign the service's certificate.";
  struct Case {
    std::string name;
    std::map<std::string, std::string> trust;
    std::string hint;         // how the last cause begins
    std::string then;         // what follows further on, if anything is checked there
    std::string before = "";  // the cause before the hint, if any: what is not there
  };
  const Case cases[] = {
      {"CURL_CA_BUNDLE",
       {{"CURL_CA_BUNDLE", other_ca.string()}},
       "The certificates trusted come from the CA file " + other + " named by CURL_CA_BUNDLE" + point,
       ""},
      {"CURL_CA_BUNDLE over SSL_CERT_FILE",
       {{"CURL_CA_BUNDLE", other_ca.string()}, {"SSL_CERT_FILE", sandbox.ca_file().string()}},
       "The certificates trusted come from the CA file " + other +
           " named by CURL_CA_BUNDLE, which wins over SSL_CERT_FILE" + point,
       ""},
      {"SSL_CERT_FILE",
       {{"SSL_CERT_FILE", other_ca.string()}},
       "The certificates trusted come from the CA file " + other + " named by SSL_CERT_FILE" + point,
       ""},
      {"SSL_CERT_DIR",
       {{"SSL_CERT_DIR", (dir.path() / "empty-folder").string()}},
       "The certificates trusted come from the CA folder " + folder + " named by SSL_CERT_DIR, and the system's store",
       point},
      {"the system's store",
       {},
       "The certificates trusted come from the system's store",
       ", as none of CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR is set" + point},
      {"a CA file that does not exist",
       {{"CURL_CA_BUNDLE", missing}},
       "The certificates trusted come from the CA file \"" + missing + "\" named by CURL_CA_BUNDLE" + point,
       "",
       "the CA file \"" + missing + "\" named by CURL_CA_BUNDLE does not exist"},
      {"a CA folder that does not exist",
       {{"SSL_CERT_DIR", missing}},
       "The certificates trusted come from the CA folder \"" + missing + "\" named by SSL_CERT_DIR",
       "",
       "the CA folder \"" + missing + "\" named by SSL_CERT_DIR does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = sandbox_env(sandbox, dir);
    env.erase("CURL_CA_BUNDLE");
    env.erase("SSL_CERT_FILE");
    std::vector<std::string> unset;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
      if (!c.trust.count(name)) unset.push_back(name);
    for (const auto& [name, value] : c.trust) env[name] = value;
    const int sent_before = sandbox.count("start");
    ProcessResult r = run("generate", dir.path(), env, unset);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    // The step and the URL it asked, then the failure, the certificates missing, the hint.
    EXPECT_EQ(r.out.rfind(kStartLine + kErrorPrefix + "Signing in failed at the start page (GET " +
                              sandbox.service_origin() + "/)\n\nCaused by:\n    0: error sending request for url (" +
                              sandbox.service_origin() + "/)\n    1: ",
                          0),
              0u)
        << r.out;
    if (c.before.empty()) {
      EXPECT_TRUE(contains(r.out, "\n    2: " + c.hint)) << r.out;
    } else {
      EXPECT_TRUE(contains(r.out, "\n    2: " + c.before + "\n    3: " + c.hint)) << r.out;
    }
    if (!c.then.empty()) {
      EXPECT_TRUE(contains(r.out, c.then + "\n")) << r.out;
    }
    EXPECT_EQ(r.out.back(), '\n');
    // Nothing reached the service. Under Wine a request that the Windows program's own chain
    // check refused (a CA file or folder given) has been sent all the same: Wine goes on with a
    // request closed at that point, where Windows does not send it.
    if (on_posix() || c.trust.empty()) {
      EXPECT_EQ(sandbox.count("start"), sent_before);
    }
  }
}

// ---- A failed step names itself and the URL it asked -----------------------------------------

// IDENTITY_ORIGIN pointed at the service: the step that failed, the URL it asked, the answer's
// status, and the setting to check.
TEST(FailedStep, AWrongIdentityOriginIsNamedWithTheStepAndTheUrlAsked) {
  Sandbox sandbox;
  TempDir dir;
  auto env = sandbox_env(sandbox, dir);
  env["IDENTITY_ORIGIN"] = sandbox.service_origin();
  ProcessResult r = run("generate", dir.path(), env);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const std::string asked = sandbox.service_origin() + "/idp/idx/introspect";
  EXPECT_EQ(r.out.rfind(kStartLine + kErrorPrefix + "Signing in failed at the introspect step (POST " + asked +
                            ")\n\nCaused by:\n    0: error decoding response body: not valid JSON at byte 1",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n    1: the answer was HTTP 404")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n    2: IDENTITY_ORIGIN is " + sandbox.service_origin() +
                                  ": the answer does not look like the identity provider's; check that "
                                  "IDENTITY_ORIGIN names the identity provider\n"))
      << r.out;
}

// A service that answers 500: the status and the URL asked, for the people list (without its
// query) and for a timeline.
TEST(FailedStep, AServerErrorGivesTheStatusAndTheUrl) {
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  struct Case {
    std::string endpoint;
    std::string step;  // the first cause starts so
  };
  const Case cases[] = {
      {"people", "Getting the people list failed (GET " + sandbox.service_origin() + "/services/people/mission/"},
      {"timeline", "Getting the timeline failed (GET " + sandbox.service_origin() + "/services/progress/timeline/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    sandbox.reset();
    sandbox.inject_fault({.endpoint = c.endpoint, .kind = "error", .count = 3});
    TempDir dir;
    ProcessResult r = run("generate", dir.path(), sandbox_env(sandbox, dir));
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(kStartLine + kErrorPrefix + "Max tries exceeded\n\nCaused by:\n    0: " + c.step, 0), 0u)
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n    2: the answer was HTTP 500")) << r.out;
    EXPECT_FALSE(contains(r.out, "?")) << r.out;
  }
}

// ---- A word that is no command ---------------------------------------------------------------

TEST(UnknownWord, IsRefusedBeforeAnySettingWithTheNearestCommandSuggested) {
  const std::pair<std::string, std::string> cases[] = {
      {"reprot", "report"}, {"genrate", "generate"}, {"averages", "average"},
      {"veloc", "velloc"},  {"setting", "settings"}, {"exti", "exit"},
      {"Report", "report"}, {"report ", "report"},   {"xyz", ""},
      {"REPORT", ""},       {"--verbose", ""},
  };
  for (const auto& [word, nearest] : cases) {
    SCOPED_TRACE(word);
    TempDir dir;
    // No setting at all and no terminal: anything asked would stop the start-up with 101.
    ProcessResult r = run(word, dir.path(), {{"HOME", dir.path().string()}});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.out, kStartLine + kErrorPrefix + "Unknown usage '" + word +
                         "' - run without arguments to see options\n" +
                         (nearest.empty() ? "" : "Did you mean `" + nearest + "`? ") +
                         "`tidewell help` lists the commands.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir.path() / "rm_working_path"));
  }
}

}  // namespace
}  // namespace tidewell::testing::error_guidance_test
