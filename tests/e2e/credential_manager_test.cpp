// The Windows program's credential store, Credential Manager, end to end under Wine: a password
// typed at the first start in a terminal and kept there signs in the next job, which has no
// terminal, and it shows nowhere: not on the screen, not in what the job prints, not in a file
// of the working directory. Run against tidewell.exe alone (label wine); the Linux program's
// store, the Secret Service, has its tests in keyring_test.cpp and first_start_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "process.hpp"
#include "program.hpp"
#include "programs.hpp"
#include "pty.hpp"
#include "runner.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::credential_manager_test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file below `folder`, read whole, one after the other.
std::string every_file(const fs::path& folder) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) all += read_file(entry.path());
  return all;
}

TEST(CredentialManagerUnderWine, APasswordKeptAtTheFirstStartSignsInTheNextJob) {
  if (target_system() != TargetSystem::Windows)
    GTEST_SKIP() << "tests tidewell.exe: run with TIDEWELL_E2E_PROGRAMS naming the Windows build (label wine)";
  OwnWinePrefix prefix("credential-manager");  // a Credential Manager of this test's own
  const std::string password = "kept p\u00e4ssword";
  Sandbox sandbox({.password = password, .args = {"--persons", "12", "--zones", "2", "--candidates", "3"}});
  TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  std::map<std::string, std::string> env = sandbox.env();
  env.erase("CHURCH_PASSWORD");
  env["WORKING_PATH"] = work.string();
  env["NO_COLOR"] = "1";

  {
    PtyOptions options;
    options.args = {"report"};
    options.cwd = dir.path();
    options.env = env;
    options.unset = {"CHURCH_PASSWORD"};
    PtyProcess p(TIDEWELL_BINARY, options);
    // The password is asked for by the identity provider's host (the sandbox's loopback one).
    for (const char* prompt : {"? Enter your 127.0.0.1 password", "? Repeat password"}) {
      ASSERT_TRUE(p.wait_for_screen(prompt)) << shown(p);
      p.type(password);
      p.type(keys::kEnter);
    }
    ASSERT_TRUE(p.wait_for_screen("credential store for future startups?")) << shown(p);
    p.type(keys::kDown);  // marks "Yes"
    p.type(keys::kEnter);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), 0) << shown(p);
    EXPECT_EQ(sandbox.count("answer"), 1);
    EXPECT_FALSE(p.screen().shows(password)) << shown(p);
    EXPECT_FALSE(contains(p.output(), password));
  }

  // No terminal, no password given, no session or people list kept: only the store can sign
  // the new report in.
  for (const char* kept : {"bearer.token", "cookies.json", "people_lists", "reports"}) fs::remove_all(work / kept);
  ProcessOptions options;
  options.args = {"generate"};
  options.cwd = dir.path();
  options.env = env;
  options.env["TIDEWELL_LOG"] = "trace";
  options.unset = {"CHURCH_PASSWORD"};
  ProcessResult job = run_process(TIDEWELL_BINARY, options);
  EXPECT_EQ(job.exit_status, 0) << job.out << job.err;
  EXPECT_EQ(sandbox.count("answer"), 2);
  EXPECT_FALSE(contains(job.out + job.err, password));
  EXPECT_FALSE(contains(every_file(dir.path()), password));
}

}  // namespace
}  // namespace tidewell::testing::credential_manager_test
