// The exit status a script or a scheduled job reads, end to end: the built program run once
// with a command word on pipes (no terminal), against the sandbox and the sandbox relay, for
// success and for each kind of failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "programs.hpp"
#include "process.hpp"
#include "program.hpp"
#include "relay.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::exit_status_test {
namespace {

namespace fs = std::filesystem;

// A std::string rather than a char pointer, so the case table can join it to literals with +.
const std::string kErrorPrefix = "Ran into an error while processing: ";

// find returns 0 for an empty part, so an empty part matches any text and checks nothing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ExitStatus, TellsSuccessFromEachKindOfFailure) {
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  const std::string closed_port = "127.0.0.1:" + std::to_string(unused_port());
  struct Case {
    std::string name;
    std::string word;
    std::map<std::string, std::string> env;  // on top of the sandbox's settings
    std::vector<std::string> unset;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"success", "report", {}, {}, 0, "Unassigned Zuzedazis", ""},
      {"exit", "exit", {}, {}, 0, kStartLine, ""},
      {"wrong password",
       "report",
       {{"CHURCH_PASSWORD", "not-the-password"}},
       {},
       1,
       kErrorPrefix + "The identity provider did not accept the user name and password.",
       ""},
      {"unreachable service",
       "generate",
       {{"SERVICE_ORIGIN", "https://" + closed_port}},
       {},
       1,
       kErrorPrefix + "Signing in failed at the start page (GET https://" + closed_port +
           "/)\n\nCaused by:\n    0: error sending request for url (https://" + closed_port + "/)",
       ""},
      {"refused relay connection",
       "velloc",
       {},
       {},
       1,
       kErrorPrefix + "Could not connect to Velloc at " + closed_port,
       ""},
      {"a word that is no command, with no setting given",
       "reprot",
       {},
       {"CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH"},
       2,
       "Did you mean `report`?",
       ""},
      {"a missing setting without a terminal",
       "report",
       {},
       {"CHURCH_USERNAME"},
       101,
       "",
       "Error: tidewell could not go on: CHURCH_USERNAME is not set"},
      {"a working directory that is a file",
       "report",
       {{"WORKING_PATH", "file-not-folder"}},
       {},
       101,
       "",
       "Could not use the working directory \"file-not-folder\" given by WORKING_PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() / "work");
    dir.write("file-not-folder", "");
    dir.write("work/velloc_config.json",
              R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":")" + closed_port + R"(","name":"Velloc"})");
    ProcessOptions options;
    options.args = {c.word};
    options.cwd = dir.path();
    options.env = sandbox.env();
    options.env["WORKING_PATH"] = (dir.path() / "work").string();
    options.env["HOME"] = dir.path().string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
    for (const auto& [name, value] : c.env) options.env[name] = value;
    for (const std::string& name : c.unset) options.env.erase(name);
    options.unset = c.unset;
    options.timeout = std::chrono::seconds(30);
    ProcessResult r = run_process(TIDEWELL_BINARY, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    if (c.status == 0) {
      EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
    }
  }
}

// A job that mails the report only when the command succeeded, as the README's cron line does
// (on Windows, as a scheduled task's cmd line would).
TEST(ExitStatus, AScriptSendsTheReportOnlyWhenItSucceeded) {
  Sandbox sandbox({.args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  for (const bool right_password : {true, false}) {
    SCOPED_TRACE(right_password ? "right password" : "wrong password");
    TempDir dir;
    fs::create_directories(dir.path() / "work");
    ProcessOptions options;
    // The Windows job tests the exit status as the README's .cmd file does (Wine's cmd does not
    // honour && after a program that failed).
    const bool windows = target_system() == TargetSystem::Windows;
    if (windows)
      dir.write("job.cmd", "@echo off\r\n\"" + shown_path(TIDEWELL_BINARY) +
                               "\" report > report.txt\r\nif %errorlevel% neq 0 exit /b %errorlevel%\r\n"
                               "copy report.txt sent.txt > nul\r\n");
    options.args = {windows ? "/c" : "-c",
                    windows ? "job.cmd" : "\"$TIDEWELL\" report > report.txt && cp report.txt sent.txt"};
    options.cwd = dir.path();
    options.env = sandbox.env();
    options.env["TIDEWELL"] = TIDEWELL_BINARY;
    options.env["WORKING_PATH"] = (dir.path() / "work").string();
    options.env["HOME"] = dir.path().string();
    if (!right_password) options.env["CHURCH_PASSWORD"] = "not-the-password";
    ProcessResult r = run_process(windows ? "cmd.exe" : "/bin/sh", options);
    EXPECT_EQ(r.exit_status, right_password ? 0 : 1) << r.err;
    EXPECT_EQ(fs::exists(dir.path() / "sent.txt"), right_password);
    EXPECT_EQ(contains(dir.read("report.txt"), kErrorPrefix), !right_password);
  }
}

}  // namespace
}  // namespace tidewell::testing::exit_status_test
