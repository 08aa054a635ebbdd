// Secrets end to end: every command of the built program runs through full sign-ins against
// the sandbox, with info and trace logging, and on the error paths of a wrong password and a
// token without a full stop. No password, bearer token, state token, state handle, success
// code or cookie value may show in any output or in any file but the two credential files,
// and those two end up owner-only even when they were there before with wider modes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging_proxy.hpp"
#include "process.hpp"
#include "runner.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "relay.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::secrets_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUser = "elder.confidential";
constexpr const char* kPassword = "Vq7-unlikely-Passw0rd";
constexpr const char* kWrongPassword = "Zr4-another-Passw0rd";
constexpr const char* kErrorPrefix = "Ran into an error while processing: ";
const fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
const fs::perms kWorldReadable = kOwnerOnly | fs::perms::group_read | fs::perms::others_read;

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// `text` without terminal control sequences (CSI ... final byte).
std::string strip_ansi(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The state token as the start page writes it.
std::string page_form(const std::string& token) {
  std::string out;
  for (char c : token) {
    switch (c) {
      case '-':
        out += "\\x2D";
        break;
      case '_':
        out += "\\x5F";
        break;
      case '.':
        out += "\\x2E";
        break;
      case '/':
        out += "\\x2F";
        break;
      case '=':
        out += "\\x3D";
        break;
      case '+':
        out += "\\u002B";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class Secrets : public ::testing::Test {
 protected:
  Secrets()
      : sandbox_(
            {.user = kUser, .password = kPassword, .args = {"--persons", "16", "--zones", "2", "--candidates", "3"}}),
        relay_(R"([{"send":"{\"sender\":\"Elder Ray\",\"content\":\"hello\",\"chat_id\":\"zone-1\"}\n"}])") {
    work_ = dir_.path() / "work";
    fs::create_directories(work_);
    fs::create_directories(dir_.path() / "home");
  }

  std::map<std::string, std::string> env(const std::string& level) const {
    auto env = sandbox_.env();
    const std::string home = (dir_.path() / "home").string();
    env["WORKING_PATH"] = work_.string();
    env["TIDEWELL_LOG"] = level;
    env["HOME"] = env["XDG_RUNTIME_DIR"] = env["XDG_DATA_HOME"] = env["XDG_CONFIG_HOME"] = home;
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_.path() / "no-bus").string();
    return env;
  }

  // Makes the next command sign in, meeting credential files that anyone may read: a token
  // file that does not read as text and the cookie file, both mode 0644; no fresh cache.
  void expect_sign_in_over_wide_files() {
    fs::remove_all(work_ / "people_lists");
    std::ofstream(work_ / "bearer.token", std::ios::binary | std::ios::trunc) << "\xff\xfe not a token";
    if (!fs::exists(work_ / "cookies.json")) std::ofstream(work_ / "cookies.json");
    fs::permissions(work_ / "bearer.token", kWorldReadable);
    fs::permissions(work_ / "cookies.json", kWorldReadable);
  }

  void expect_owner_only(const std::string& after) {
    if (!promises_mode_bits()) return;  // a Windows program's DACLs: files_windows_test
    for (const char* name : {"bearer.token", "cookies.json"}) {
      EXPECT_EQ(fs::status(work_ / name).permissions() & fs::perms::mask, kOwnerOnly) << name << " after " << after;
    }
  }

  ProcessResult run(const std::string& word, const std::string& level = "info",
                    std::map<std::string, std::string> extra = {}, ProcessOptions options = {}) {
    options.args = {word};
    options.cwd = dir_.path();
    options.env = env(level);
    for (const auto& [k, v] : extra) options.env[k] = v;
    ProcessResult r = run_process(TIDEWELL_BINARY, options);
    EXPECT_FALSE(r.timed_out) << word;
    transcripts_.push_back({word + " (standard output)", r.out});
    transcripts_.push_back({word + " (standard error)", r.err});
    return r;
  }

  // Runs `settings` in a terminal: Enter at every question, the relay's address at the last.
  void run_settings() {
    PtyOptions options;
    options.args = {"settings"};
    options.cwd = dir_.path();
    options.env = env("info");
    PtyProcess p(TIDEWELL_BINARY, options);
    // A question being asked shows "›" after it; answered, it shows "·".
    const std::vector<std::string> questions = {". Leave blank to skip. \u203a", "in YYYY-MM-DD format. \u203a",
                                                "If unsure, leave as default. \u203a"};
    for (bool done = false; !done;) {
      std::size_t which = 0;
      ASSERT_TRUE(p.wait_until(
          [&](const Screen& screen) {
            for (which = 0; which < questions.size(); ++which)
              if (screen.shows(questions[which])) return true;
            return false;
          },
          60s))
          << shown(p);
      const std::size_t answered = p.screen().times_shown("\u2714 ");
      if (which == 2) {
        p.type(relay_.address());
        done = true;
      }
      p.type(keys::kEnter);
      ASSERT_TRUE(p.wait_for_screen("\u2714 ", answered + 1, 60s)) << shown(p);
    }
    EXPECT_EQ(p.wait_exit(60s), 0);
    transcripts_.push_back({"settings (terminal)", p.output()});
    transcripts_.push_back({"settings (the terminal's screen)", shown(p)});
    EXPECT_EQ(p.screen().times_shown("You haven't configured this program to work with Velloc yet."), 1u) << shown(p);
    EXPECT_EQ(p.screen().times_shown(kErrorPrefix), 0u) << shown(p);
    if (on_posix()) {
      const std::string& written = p.output();
      EXPECT_TRUE(contains(written, "You haven't configured this program to work with Velloc yet."));
      EXPECT_FALSE(contains(written, kErrorPrefix)) << strip_ansi(written);
    }
  }

  // Every secret the sandbox handed out or was sent, with a label saying what it is.
  std::vector<std::pair<std::string, std::string>> secrets() {
    std::vector<std::pair<std::string, std::string>> out = {{"password", kPassword},
                                                            {"wrong password", kWrongPassword}};
    json issued = sandbox_.issued();
    for (const auto& [kind, values] : issued.items()) {
      for (const auto& value : values) {
        std::string text = value.get<std::string>();
        out.push_back({kind, text});
        if (kind == "state_tokens") out.push_back({"state token as on the page", page_form(text)});
        if (kind == "tokens") {
          // The claims and the signature on their own (the header is the same in every token).
          size_t first = text.find('.'), second = text.find('.', first + 1);
          if (second != std::string::npos) {
            out.push_back({"token claims", text.substr(first + 1, second - first - 1)});
            out.push_back({"token signature", text.substr(second + 1)});
          }
        }
      }
    }
    for (const json& request : sandbox_.requests()) {
      const json& headers = request["headers"];
      if (headers.contains("Cookie")) {
        std::stringstream cookies(headers["Cookie"].get<std::string>());
        for (std::string pair; std::getline(cookies, pair, ';');) {
          std::string value = pair.substr(pair.find('=') + 1);
          if (value.size() >= 8) out.push_back({"cookie value sent", value});
        }
      }
      if (headers.contains("Authorization")) {
        out.push_back({"token sent", headers["Authorization"].get<std::string>().substr(7)});
      }
    }
    return out;
  }

  void expect_no_secret_anywhere() {
    auto all = secrets();
    for (const auto& [where, text] : transcripts_) {
      for (const auto& [kind, secret] : all) EXPECT_FALSE(contains(text, secret)) << kind << " in " << where;
      EXPECT_FALSE(contains(text, kUser)) << "user name in " << where;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      if (entry.path() == work_ / "bearer.token" || entry.path() == work_ / "cookies.json") continue;
      std::string content = read_file(entry.path());
      for (const auto& [kind, secret] : all) EXPECT_FALSE(contains(content, secret)) << kind << " in " << entry.path();
    }
  }

  Sandbox sandbox_;
  SandboxRelay relay_;
  TempDir dir_;
  fs::path work_;
  std::vector<std::pair<std::string, std::string>> transcripts_;  // where -> text
};

TEST_F(Secrets, NoCommandShowsOrStoresASecretAndCredentialFilesAreOwnerOnly) {
  int sign_ins = 0;
  for (const char* word : {"report", "generate", "average"}) {
    SCOPED_TRACE(word);
    expect_sign_in_over_wide_files();
    ProcessResult r = run(word);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
    EXPECT_TRUE(contains(r.err, "INFO  tidewell::church] Saving bearer token")) << r.err;
    EXPECT_EQ(sandbox_.count("authtoken"), ++sign_ins);
    expect_owner_only(word);
  }

  expect_sign_in_over_wide_files();
  ASSERT_NO_FATAL_FAILURE(run_settings());
  EXPECT_EQ(sandbox_.count("authtoken"), ++sign_ins);
  expect_owner_only("settings");
  ASSERT_TRUE(contains(read_file(work_ / "velloc_config.json"), relay_.address()));

  ProcessOptions console;
  bool typed = false;
  console.respond = [&](const std::string&, const std::string& err) -> std::string {
    if (typed || !contains(err, "Recieved message from Velloc")) return "";
    typed = true;
    return "q\n";
  };
  ProcessResult velloc = run("velloc", "info", {}, console);
  EXPECT_EQ(velloc.exit_status, 0);
  EXPECT_TRUE(typed) << velloc.err;

  expect_sign_in_over_wide_files();
  ProcessResult traced = run("generate", "trace");
  EXPECT_EQ(traced.exit_status, 0);
  EXPECT_FALSE(contains(traced.out, kErrorPrefix)) << traced.out;
  EXPECT_EQ(sandbox_.count("authtoken"), ++sign_ins);
  expect_owner_only("generate at trace");

  // Five sign-ins, each with two start pages (the success link ends on one), two handles,
  // two codes and five random cookies.
  json issued = sandbox_.issued();
  EXPECT_EQ(issued["state_tokens"].size(), 10u);
  EXPECT_EQ(issued["state_handles"].size(), 10u);
  EXPECT_EQ(issued["codes"].size(), 10u);
  EXPECT_EQ(issued["cookies"].size(), 25u);
  EXPECT_EQ(issued["tokens"].size(), 5u);

  expect_no_secret_anywhere();
}

TEST_F(Secrets, FailedSignInsShowNoSecret) {
  // A wrong password: the identity provider refuses it; the stored files stay as they were.
  expect_sign_in_over_wide_files();
  ProcessResult refused = run("generate", "trace", {{"CHURCH_PASSWORD", kWrongPassword}});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(contains(refused.out, kErrorPrefix)) << refused.out;
  EXPECT_EQ(sandbox_.count("answer"), 1);
  EXPECT_EQ(read_file(work_ / "bearer.token"), "\xff\xfe not a token");

  // A token without a full stop: written, owner-only, then refused; the next start reads it
  // back, warns and signs in afresh instead of stopping.
  sandbox_.inject_fault({"authtoken", "token_no_dot"});
  ProcessResult dotless = run("generate");
  EXPECT_EQ(dotless.exit_status, 1);
  EXPECT_TRUE(contains(dotless.out, std::string(kErrorPrefix) + "Bearer token doesn't contain enough sections"))
      << dotless.out;
  expect_owner_only("a token without a full stop");
  ProcessResult restart = run("report");
  EXPECT_EQ(restart.exit_status, 0);
  EXPECT_TRUE(contains(restart.err,
                       "Ignoring the saved bearer token \"bearer.token\": Bearer token doesn't "
                       "contain enough sections; the next download signs in again"))
      << restart.err;
  EXPECT_FALSE(contains(restart.out, kErrorPrefix)) << restart.out;
  expect_owner_only("the token of the fresh sign-in");

  expect_no_secret_anywhere();
}

// A proxy on loopback named by every proxy variable sees nothing of a run against services on
// this machine: not the password, not even a connection.
TEST_F(Secrets, LoopbackServicesAreNotReachedThroughAProxy) {
  LoggingProxy proxy;
  std::map<std::string, std::string> proxied;
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    proxied[name] = proxy.url();
  ProcessOptions options;
  options.unset = {"no_proxy", "NO_PROXY"};
  ProcessResult r = run("generate", "info", proxied, options);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_FALSE(contains(proxy.received(), kPassword));
  EXPECT_EQ(sandbox_.count("answer"), 1);
  expect_no_secret_anywhere();
}

// SSLKEYLOGFILE would write the secrets of every TLS connection to a file: it is not honoured.
TEST_F(Secrets, TheTlsKeysAreNeverLogged) {
  const fs::path key_log = dir_.path() / "tls-keys.log";
  ProcessResult r = run("generate", "info", {{"SSLKEYLOGFILE", key_log.string()}});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(sandbox_.count("answer"), 1);
  EXPECT_FALSE(fs::exists(key_log));

  // Given in a .env file, the same.
  std::ofstream(dir_.path() / ".env") << "SSLKEYLOGFILE=" << key_log.string() << "\n";
  fs::permissions(dir_.path() / ".env", kOwnerOnly);
  fs::remove_all(work_ / "people_lists");
  ProcessResult from_file = run("generate");
  EXPECT_EQ(from_file.exit_status, 0) << from_file.out << from_file.err;
  EXPECT_FALSE(fs::exists(key_log));
}

}  // namespace
}  // namespace tidewell::testing::secrets_test
