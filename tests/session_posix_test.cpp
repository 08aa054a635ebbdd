// The session's files on POSIX systems: a link planted at the token's name is replaced, never
// written through. Under Wine no link can be made, so this is shown on POSIX alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_access.hpp"
#include "service/session.hpp"
#include "session_test.hpp"

namespace tidewell::service {
namespace {

namespace fs = std::filesystem;

using testing::SessionTest;

// A link planted at the token's name is replaced, never written through; the file written
// there is owner only.
TEST_F(SessionTest, ALinkPlantedAtTheTokensNameIsReplacedNotWrittenThrough) {
  std::unique_ptr<Session> client = create();
  const fs::path token = dir_.path() / "bearer.token";
  fs::path outside = dir_.write("outside/precious", "keep me");
  fs::create_symlink(outside, token);
  client->write_token_file(kToken);
  EXPECT_EQ(dir_.read("outside/precious"), "keep me");
  EXPECT_FALSE(fs::is_symlink(token));
  EXPECT_EQ(dir_.read("bearer.token"), kToken);
  EXPECT_TRUE(testing::owner_only(token));
}

}  // namespace
}  // namespace tidewell::service
