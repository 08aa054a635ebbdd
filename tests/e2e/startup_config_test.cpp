// Start-up with the bridge configuration file: the built program, run as a child process.

#include <gtest/gtest.h>

#include <optional>

#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace tidewell {
namespace {

testing::ProcessResult start(const testing::TempDir& dir) {
  testing::ProcessOptions options;
  options.args = {"exit"};
  options.cwd = dir.path();
  options.env = {
      {"CHURCH_USERNAME", "user"}, {"CHURCH_PASSWORD", "secret"}, {"WORKING_PATH", (dir.path() / "work").string()}};
  return testing::run_process(TIDEWELL_BINARY, options);
}

TEST(StartupConfig, BrokenFileStopsStartUpAndGoodOrAbsentFileDoesNot) {
  struct Case {
    std::optional<std::string> file;
    int status;
    const char* problem;  // expected in standard error
  };
  const Case cases[] = {
      {std::nullopt, 0, nullptr},
      {R"({"last_transfer_start":0,"zone_chats":{"7":"c"},"velloc_socket":"127.0.0.1:8011","name":"V"})", 0, nullptr},
      {R"({"last_transfer_start":0,"zone_chats":{},"velloc_socket":"127.0.0.1:8011"})", 101, R"("name" is missing)"},
      {R"({"last_transfer_start":0,"zone_chats":{"abc":"c"},"velloc_socket":"x:1","name":"V"})", 101,
       R"(not a decimal number: "abc")"},
      {"{", 101, "not valid JSON"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "work");
    if (c.file) dir.write("work/velloc_config.json", *c.file);
    testing::ProcessResult result = start(dir);
    std::string label = c.file.value_or("(no file)");
    EXPECT_EQ(result.exit_status, c.status) << label << "\n" << result.err;
    if (c.problem) {
      EXPECT_NE(result.err.find("Could not read the bridge configuration \"velloc_config.json\"; removing the file "
                                "lets `tidewell settings` write a new one"),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err.find("velloc_config.json"), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tidewell
