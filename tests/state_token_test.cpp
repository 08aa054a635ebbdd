#include "service/state_token.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace tidewell::service {
namespace {

TEST(DecodeEscapeSequences, ReplacesOnlyTheFiveUpperCaseSequences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(a\x2Db\x5Fc\x2Ed\x2Fe\x3Df)", "a-b_c.d/e=f"},
      {R"(\x2d\x3d)", R"(\x2d\x3d)"},
      {R"(\x41\x2)", R"(\x41\x2)"},
      // Each replacement runs over the result of the one before.
      {R"(\x5C\x2Dx)", R"(\x5C-x)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_escape_sequences(c.in), c.out) << c.in;
}

// The token ends at the first quote directly followed by a comma, so a quote followed by anything
// else stays part of it: `a" ,b","c` gives `a" ,b`.
TEST(ExtractStateToken, TakesTheTextUpToTheFirstQuoteComma) {
  struct Case {
    const char* page;
    const char* token;
  };
  const Case cases[] = {
      {R"(x "stateToken":"abc", y)", "abc"},
      {R"("stateToken":"first","stateToken":"second",)", "first"},
      {R"("stateToken":"a" ,b","c)", R"(a" ,b)"},
      {R"("stateToken":"a"b",)", R"(a"b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_state_token(c.page), c.token) << c.page;
}

TEST(ExtractStateToken, ErrorsNameWhatIsMissing) {
  struct Case {
    const char* page;
    const char* message;
  };
  // A space after the colon already breaks the start marker. An empty token fails differently:
  // both markers are found, but start and end fall on the same position.
  const Case cases[] = {
      {"<html>no token</html>", "stateToken not found in response"},
      {R"("stateToken": "spaced",)", "stateToken not found in response"},
      {R"("stateToken":"abc")", "End token not found in response"},
      {R"("stateToken":"",)", "Invalid indices for stateToken extraction"},
  };
  for (const Case& c : cases) {
    try {
      extract_state_token(c.page);
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // rows still run.
      ADD_FAILURE() << "no error for " << c.page;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.page;
    }
  }
}

TEST(StateTokenFromPage, ResolvesHexAndJsonEscapes) {
  EXPECT_EQ(state_token_from_page(R"("stateToken":"00a\x2Db\x3D\u002Dc\/d\u00e9",)"), "00a-b=-c/d\xC3\xA9");
  EXPECT_EQ(resolve_json_string(R"(\ud83d\ude00)"), "\xF0\x9F\x98\x80");
}

TEST(StateTokenFromPage, InvalidJsonEscapesAreRefusedWithoutShowingTheToken) {
  for (const char* page : {R"("stateToken":"secret\x2dpart",)", R"("stateToken":"bad\qescape",)",
                           "\"stateToken\":\"raw\x01"
                           "control\",",
                           R"("stateToken":"cut\u12",)", R"("stateToken":"lone\ud800x",)"}) {
    try {
      state_token_from_page(page);
      ADD_FAILURE() << "no error for " << page;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "The state token could not be read as a JSON string");
      EXPECT_EQ(e.display().find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tidewell::service
