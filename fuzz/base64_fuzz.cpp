// Fuzzes strict base64 decoding. Strict base64 has one spelling per byte string, so whatever
// decodes must encode back to the very same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/base64.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

namespace {

// Takes three bytes at a time as one 24-bit group and writes it as four 6-bit characters, with '='
// for those that no input byte reaches. The single byte 'M' (0x4D) gives group 0x4D0000, so
// indexes 19 and 16, and "TQ==".
std::string encode(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  std::string bytes;
  try {
    bytes = base64::decode_strict(input);
  } catch (const Error&) {
    return 0;
  }
  // Catches a second spelling of the same bytes: "TR==" carries the same first eight bits as
  // "TQ==", so a decoder that ignored the leftover bits would give 'M' for both.
  if (encode(bytes) != input) {
    std::fprintf(stderr, "decode_strict accepted a text that is not the encoding of its bytes\n");
    std::abort();
  }
  return 0;
}
