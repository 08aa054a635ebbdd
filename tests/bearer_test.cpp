#include "service/bearer.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "lib/error.hpp"

namespace tidewell::bearer {
namespace {

// Standard base64 with padding, written out here so the tests do not lean on the decoder.
std::string encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each round packs up to three bytes into 24 bits and writes them as four 6-bit indices, with
  // "=" for those without a byte behind them. "f" is 0x66, which gives indices 25 and 32, so
  // "Zg==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The unsigned cast keeps a byte above 0x7F from sign-extending over the neighbouring bits.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string token_with(const std::string& claims_json) {
  return "eyJhbGciOiJSUzI1NiJ9." + encode(claims_json) + ".c2ln";
}

// Claims whose encoding has padding and holds both "+" and "/" (which the URL-safe alphabet changes).
const std::string kClaims = R"({"sub":"elder?>>","missionId":42,"scope":["a","b"],"nested":{"missionId":7}})";

TEST(BearerToken, DecodesTheMissionIdFromTheSecondSection) {
  const std::string text = token_with(kClaims);
  // Makes sure the claims really exercise padding; otherwise the test would pass without covering
  // it.
  ASSERT_NE(text.find('='), std::string::npos);
  BearerToken token = BearerToken::from_base64(text);
  EXPECT_EQ(token.token, text);
  EXPECT_EQ(token.claims.missionId, 42u);

  // Whatever the other sections hold; a final line feed stays part of the text.
  EXPECT_EQ(BearerToken::from_base64("!!." + encode(kClaims)).claims.missionId, 42u);
  EXPECT_EQ(BearerToken::from_base64("a." + encode(kClaims) + ".x.y\n").token, "a." + encode(kClaims) + ".x.y\n");
  // The largest 64-bit unsigned value must survive exactly, with no detour through a double. One
  // more is refused in the cases further down.
  EXPECT_EQ(BearerToken::from_base64(token_with(R"({"missionId":18446744073709551615})")).claims.missionId,
            18446744073709551615u);
}

TEST(BearerToken, WithoutAFullStopFailsAndLogsTheReason) {
  // The capture has to exist before the call, or the log line would be missed.
  testing::LogCapture capture;
  try {
    BearerToken::from_base64(encode(kClaims));
    ADD_FAILURE() << "a token without sections was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "Bearer token doesn't contain enough sections");
  }
  EXPECT_NE(capture.text().find("ERROR tidewell::bearer] Bearer token doesn't contain enough sections\n"),
            std::string::npos)
      << capture.text();
}

TEST(BearerToken, RejectsBadEncodingsAndClaims) {
  std::string padded = encode(kClaims);
  std::string unpadded = padded.substr(0, padded.find('='));
  std::string url_safe = padded;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe, padded);

  const std::pair<std::string, std::string> cases[] = {
      {"h." + unpadded + ".s", "base64"},
      {"h." + url_safe + ".s", "base64"},
      {"h." + encode(kClaims) + "\n", "base64"},  // the feed falls inside the second section
      {token_with(R"({"sub":"x"})"), R"("missionId" is missing)"},
      {token_with(R"({"missionId":-1})"),
       R"("missionId" must be an unsigned integer without fraction or exponent, found -1)"},
      {token_with(R"({"missionId":42.0})"), "found 42.0"},
      {token_with(R"({"missionId":4.2e1})"), "found 42.0"},
      {token_with(R"({"missionId":18446744073709551616})"), "found 1.8446744073709552e+19"},
      {token_with(R"({"missionId":"42"})"), "found a string"},
      {token_with(R"({"missionId":null})"), "found null"},
      {token_with(R"({"missionId":[42]})"), "found an array"},
      {token_with(R"({"missionId":42,"missionId":42})"), R"("missionId" is given twice)"},
      {token_with(R"([42])"), "the claims must be an object, found an array"},
      {token_with(R"("42")"), "the claims must be an object, found a string"},
      {token_with(R"({"missionId":42} x)"), "not valid JSON at byte 18"},
      {token_with(R"({"missionId":42)"), "not valid JSON at byte 16"},
  };
  for (const auto& [text, problem] : cases) {
    try {
      BearerToken::from_base64(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error& e) {
      EXPECT_NE(e.display().find(problem), std::string::npos) << e.display();
      EXPECT_EQ(e.display().find(text), std::string::npos) << "the token is shown: " << e.display();
    }
  }
}

}  // namespace
}  // namespace tidewell::bearer
