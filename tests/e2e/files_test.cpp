// The working directory's files end to end: the built program against the sandbox with
// planted symlinks, planted and left-over temporary files, two runs at once, runs ended by
// SIGTERM and SIGKILL while they write, and each stored file damaged in turn. Nothing outside
// the working directory is ever written, no temporary file is taken for a real one, and every
// damaged file names itself and the way back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/files.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::files_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kErrorPrefix = "Ran into an error while processing: ";

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Names in `dir` (none when it does not exist), sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temporary_names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(dir))
    if (name.front() == '.' && name.ends_with(".tmp")) out.push_back(name);
  return out;
}

class FilesE2E : public ::testing::Test {
 protected:
  FilesE2E() { fs::create_directories(work_); }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = sandbox_.env();
    env["WORKING_PATH"] = work_.string();
    env["TIDEWELL_LOG"] = "info";
    env["HOME"] = dir_.path().string();
    return env;
  }

  ProcessResult run(const std::string& word) const {
    ProcessOptions options;
    options.args = {word};
    options.cwd = dir_.path();
    options.env = environment();
    options.timeout = 60s;
    return run_process(TIDEWELL_BINARY, options);
  }

  // Starts `tidewell word` with its output in files below the temporary folder; returns its
  // process id. The caller reaps it.
  pid_t start(const std::string& word, const std::string& log_name) const {
    const fs::path log = dir_.path() / log_name;
    const auto env = environment();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(120);
    for (const char* name : {"CHURCH_USERNAME", "CHURCH_PASSWORD", "WORKING_PATH", "TIDEWELL_LOG", "SERVICE_ORIGIN",
                             "IDENTITY_ORIGIN", "SSL_CERT_FILE", "CURL_CA_BUNDLE"})
      ::unsetenv(name);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::FILE* out = std::freopen((log.string() + ".out").c_str(), "w", stdout);
    std::FILE* err = std::freopen((log.string() + ".err").c_str(), "w", stderr);
    std::FILE* in = std::freopen("/dev/null", "r", stdin);
    if (!out || !err || !in) ::_exit(121);
    ::execl(TIDEWELL_BINARY, TIDEWELL_BINARY, word.c_str(), static_cast<char*>(nullptr));
    ::_exit(122);
  }

  // Waits until a temporary file shows in "people_lists", then stops `pid` there with SIGSTOP.
  // Returns the file's name, or "" when the run ended (or a minute passed) first.
  std::string stop_while_writing(pid_t pid) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!temporary_names_in(work_ / "people_lists").empty()) {
        ::kill(pid, SIGSTOP);
        std::vector<std::string> temps = temporary_names_in(work_ / "people_lists");
        if (!temps.empty()) return temps.front();
        ::kill(pid, SIGCONT);
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return "";
      std::this_thread::sleep_for(200us);
    }
    return "";
  }

  TempDir dir_;
  fs::path work_ = dir_.path() / "work";
  Sandbox sandbox_{{.args = {"--persons", "12", "--zones", "2", "--candidates", "2"}}};
};

TEST_F(FilesE2E, PlantedSymlinksNeverLeadAWriteOutsideTheWorkingDirectory) {
  const fs::path outside = dir_.path() / "outside";
  write_file(outside / "token", "keep me");
  write_file(outside / "cache", "keep me too");
  fs::create_symlink(outside / "token", work_ / "bearer.token");
  // Names the program once wrote through: a symlink at any of them stays as it is.
  fs::create_directories(work_ / "people_lists");
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (std::uint64_t s = now; s < now + 30; ++s)
    fs::create_symlink(outside / "cache", work_ / "people_lists" / ("." + std::to_string(s) + ".json.partial"));

  ProcessResult r = run("generate");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
  EXPECT_EQ(read_file(outside / "token"), "keep me");
  EXPECT_EQ(read_file(outside / "cache"), "keep me too");
  EXPECT_FALSE(fs::is_symlink(work_ / "bearer.token"));
  EXPECT_EQ(fs::status(work_ / "bearer.token").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(sandbox_.count("authtoken"), 1);
  EXPECT_TRUE(temporary_names_in(work_).empty());
  EXPECT_TRUE(temporary_names_in(work_ / "people_lists").empty());
  EXPECT_TRUE(temporary_names_in(work_ / "reports").empty());
}

TEST_F(FilesE2E, ATemporaryFileIsNeverTakenForACache) {
  // A fresh-looking list of one unknown person, under a temporary name as a killed run leaves.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  write_file(work_ / "people_lists" / ("." + std::to_string(now) + ".json.k3J9dQx0LmZa.tmp"), R"({"persons":[]})");
  ProcessResult r = run("generate");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "tidewell::church] Cache miss\n")) << r.err;
  EXPECT_EQ(sandbox_.count("people"), 1);
}

TEST_F(FilesE2E, TwoRunsAtOnceLeaveWholeFiles) {
  // The first run signs in alone, so that the two runs below share one valid token.
  ASSERT_EQ(run("generate").exit_status, 0);
  for (const auto& name : names_in(work_ / "people_lists")) fs::remove(work_ / "people_lists" / name);
  auto first = std::async(std::launch::async, [&] { return run("generate"); });
  auto second = std::async(std::launch::async, [&] { return run("generate"); });
  for (ProcessResult r : {first.get(), second.get()}) {
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
  }
  for (const auto& folder : {work_, work_ / "people_lists", work_ / "reports"})
    EXPECT_TRUE(temporary_names_in(folder).empty()) << folder;
  for (const auto& name : names_in(work_ / "people_lists")) {
    nlohmann::json cache = nlohmann::json::parse(read_file(work_ / "people_lists" / name));
    EXPECT_EQ(cache["persons"].size(), 12u) << name;
  }
  EXPECT_TRUE(nlohmann::json::parse(read_file(work_ / "reports" / (today() + ".json"))).is_object());
}

// A run asked to stop by SIGTERM while it writes a large people list leaves no temporary file:
// it writes the list whole (the next run uses it) and stops before the timelines; one ended by
// SIGKILL leaves its temporary file, and the next run passes it over.
TEST_F(FilesE2E, ARunEndedWhileWritingLeavesNoCacheBehind) {
  sandbox_.generate_mission({{"persons", 50000}, {"candidates", 1}});
  for (int sig : {SIGTERM, SIGKILL}) {
    fs::remove_all(work_ / "people_lists");
    const std::string log = "run-" + std::to_string(sig);
    pid_t pid = start("generate", log);
    ASSERT_GT(pid, 0);
    const std::string temp = stop_while_writing(pid);
    if (temp.empty()) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      FAIL() << "the run ended before it was seen writing; " << read_file(dir_.path() / (log + ".err"));
    }
    ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    std::vector<std::string> left = names_in(work_ / "people_lists");
    if (sig == SIGTERM) {
      EXPECT_TRUE(temporary_names_in(work_ / "people_lists").empty()) << left.front();
      EXPECT_LE(left.size(), 1u);
      EXPECT_TRUE(contains(read_file(dir_.path() / (log + ".err")), "Stopped on request"));
    } else {
      EXPECT_EQ(left, std::vector<std::string>{temp});
    }
  }
  // The next run takes no cache from the leftover.
  sandbox_.generate_mission({{"persons", 12}, {"candidates", 1}});
  ProcessResult r = run("generate");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "tidewell::church] Cache miss\n")) << r.err;
}

TEST_F(FilesE2E, ADamagedTokenMeansAFreshSignIn) {
  ASSERT_EQ(run("generate").exit_status, 0);
  const std::string good = read_file(work_ / "bearer.token");
  struct Case {
    std::string content;
    std::string reason;
  };
  const Case cases[] = {
      {"", "the file is empty"},
      {good.substr(0, good.size() / 2), "Could not decode the bearer token's claims"},
  };
  for (const auto& c : cases) {
    for (const auto& name : names_in(work_ / "people_lists")) fs::remove(work_ / "people_lists" / name);
    write_file(work_ / "bearer.token", c.content);
    sandbox_.reset();
    ProcessResult r = run("generate");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, kErrorPrefix)) << r.out;
    EXPECT_TRUE(
        contains(r.err, "WARN  tidewell::church] Ignoring the saved bearer token \"bearer.token\": " + c.reason))
        << r.err;
    EXPECT_EQ(sandbox_.count("authtoken"), 1);
    EXPECT_GT(read_file(work_ / "bearer.token").size(), 20u);
  }

  // A folder in the token's place: start-up goes on; the sign-in names the file it cannot write.
  fs::remove(work_ / "bearer.token");
  fs::create_directory(work_ / "bearer.token");
  for (const auto& name : names_in(work_ / "people_lists")) fs::remove(work_ / "people_lists" / name);
  ProcessResult r = run("generate");
  ASSERT_EQ(r.exit_status, 1) << r.err;
  // Each file error names the working directory once, by its absolute path.
  const std::string in = " in the working directory " + shown_quoted(work_);
  EXPECT_TRUE(contains(r.err, "Ignoring the saved bearer token \"bearer.token\": Could not read \"bearer.token\"" + in +
                                  ": Is a directory"))
      << r.err;
  EXPECT_TRUE(contains(
      r.out, kErrorPrefix + ("Could not replace \"bearer.token\"" + in + "\n\nCaused by:\n    Is a directory")))
      << r.out;
}

TEST_F(FilesE2E, DamagedFilesExplainThemselves) {
  const std::string report = "reports/" + today() + ".json", shown_report = shown_relative(report);

  write_file(work_ / report, "5\x89");
  ProcessResult r = run("report");
  EXPECT_TRUE(contains(r.out, kErrorPrefix + ("Could not read the report \"" + shown_report +
                                              "\" in the working directory " + shown_quoted(work_) +
                                              "; `tidewell generate` builds it again\n\nCaused by:\n    "
                                              "not valid JSON at byte 2")))
      << r.out;
  EXPECT_FALSE(contains(r.out, "\x89")) << r.out;

  fs::remove(work_ / report);
  fs::create_directory(work_ / report);
  r = run("report");
  EXPECT_TRUE(contains(r.out, "Could not read \"" + shown_report + "\" in the working directory " +
                                  shown_quoted(work_) + "\n    1: Is a directory"))
      << r.out;
  fs::remove(work_ / report);

  // A fresh cache file that is JSON without a "persons" array is broken, never an empty mission.
  const std::string cache = "people_lists/" + std::to_string(std::time(nullptr)) + ".json";
  write_file(work_ / cache, R"({"people":[]})");
  r = run("generate");
  EXPECT_TRUE(contains(r.out, kErrorPrefix + ("The people-list cache file \"" + shown_relative(cache) +
                                              "\" in the working directory " + shown_quoted(work_) +
                                              " is broken; removing it makes the next run download the "
                                              "list again\n\nCaused by:\n    it holds no \"persons\" array")))
      << r.out;
  EXPECT_FALSE(fs::exists(work_ / report));
  fs::remove(work_ / cache);

  write_file(work_ / "velloc_config.json",
             R"({"last_transfer_start":0,"zone_chats":[],"velloc_socket":"h:1","name":"N"})");
  r = run("report");
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_TRUE(contains(r.err,
                       "Could not read the bridge configuration \"velloc_config.json\"; removing the file lets "
                       "`tidewell settings` write a new one"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "\"zone_chats\" must be an object")) << r.err;
  fs::remove(work_ / "velloc_config.json");

  // The cookies of the account's own session (a sign-in recorded it): one that does not load stops the start-up.
  ASSERT_EQ(run("generate").exit_status, 0);
  write_file(work_ / "cookies.json", "not a cookie\n");
  r = run("report");
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_TRUE(contains(r.err,
                       "Could not load the cookies from \"cookies.json\"; removing the file makes the next "
                       "download sign in again"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "not a cookie\n")) << r.err;
}

}  // namespace
}  // namespace tidewell::testing::files_test
