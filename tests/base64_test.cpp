#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"

namespace tidewell::base64 {
namespace {

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAE=", std::string("\x00\x01", 2)},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_strict(text), bytes) << text;
}

TEST(Base64, RejectsAnythingNotStrictlyStandard) {
  const char* cases[] = {
      "Zg",         // padding missing
      "Zm8",        // padding missing
      "Zm9vYg=",    // padding incomplete
      "Zh==",       // nonzero leftover bits
      "Zm9=",       // nonzero leftover bits
      "-_-_",       // URL-safe alphabet
      "Zm9v YmFy",  // whitespace
      "Zg==Zg==",   // padding inside
      "Z===",       // too much padding
      "====",      "Zm9v\n",
  };
  for (const char* text : cases) EXPECT_THROW(decode_strict(text), Error) << text;
}

}  // namespace
}  // namespace tidewell::base64
