// The sign-in's start page served in legacy encodings: the state token holds letters beyond
// ASCII, so the sign-in only works when the page is decoded by its charset.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process.hpp"
#include "programs.hpp"
#include "sandbox.hpp"
#include "temp_dir.hpp"

namespace tidewell::testing::start_page_charset_test {
namespace {

namespace fs = std::filesystem;

TEST(StartPageCharset, SignsInWhateverTheStartPageEncoding) {
  Sandbox sandbox({.args = {"--persons", "6", "--candidates", "1"}});
  const std::string letters[] = {"\u0416\u0443\u043a", "\u6771\u4eac", "\ud55c\uae00"};
  for (const char* charset : {"windows-1251", "koi8-r", "shift_jis", "euc-jp", "euc-kr", "gbk", "big5"}) {
    sandbox.reset();
    sandbox.set_start_charset(charset);
    TempDir dir;
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "home");
    auto env = sandbox.env();
    env["HOME"] = env["XDG_RUNTIME_DIR"] = (dir.path() / "home").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
    env["WORKING_PATH"] = (dir.path() / "work").string();
    ProcessOptions options;
    options.args = {"generate"};
    options.cwd = dir.path();
    options.env = env;
    ProcessResult r = run_process(TIDEWELL_BINARY, options);
    EXPECT_EQ(r.exit_status, 0) << charset;
    EXPECT_EQ(r.out.find("Ran into an error"), std::string::npos) << charset << "\n" << r.out;
    EXPECT_EQ(sandbox.count("people"), 1) << charset;

    // The token went back to the identity provider with its letters intact.
    auto introspect = sandbox.requests("introspect");
    ASSERT_EQ(introspect.size(), 1u) << charset;
    std::string body = introspect[0]["body"];
    bool has_letters = false;
    for (const std::string& l : letters) has_letters = has_letters || body.find(l) != std::string::npos;
    EXPECT_TRUE(has_letters) << charset << ": " << body;
  }
}

}  // namespace
}  // namespace tidewell::testing::start_page_charset_test
