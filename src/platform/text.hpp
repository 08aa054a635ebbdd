#pragma once
// Turning response bytes into UTF-8 text: the "decode" algorithm of the WHATWG Encoding
// Standard (byte-order mark first, then the charset of the Content-Type) for UTF-8, UTF-16
// and windows-1252; and a UTF-8 validity check.

#include <string>
#include <string_view>

namespace tidewell::text {

// Decodes `bytes` to UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides the
// encoding and is removed; otherwise the charset parameter of `content_type` does (labels
// of UTF-8, UTF-16LE, UTF-16BE and windows-1252, which covers iso-8859-1, latin1 and
// us-ascii); UTF-8 when there is none or the label is not one of these. Malformed input
// becomes U+FFFD, one per maximal invalid subpart as in the standard. Never throws.
std::string decode(std::string_view bytes, std::string_view content_type);

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tidewell::text
