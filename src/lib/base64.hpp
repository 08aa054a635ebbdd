#pragma once
// Strict base64 decoding with the standard alphabet of RFC 4648: padding required, no
// whitespace, no URL-safe characters, no nonzero leftover bits.

#include <string>
#include <string_view>

namespace tidewell::base64 {

// Decodes `text`, which must consist of groups of four characters from A-Z, a-z, 0-9, "+"
// and "/", the last group possibly ending in one or two "=". Returns the decoded bytes.
// Throws Error naming the problem (bad character and its offset, missing padding, nonzero
// leftover bits).
std::string decode_strict(std::string_view text);

}  // namespace tidewell::base64
