#pragma once
// The legacy encodings of the WHATWG Encoding Standard (its single-byte encodings, gb18030 and
// GBK, Big5, EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR, replacement and x-user-defined): the
// standard's decoders, on the standard's own indexes compiled into the program
// (lib/encoding_indexes), the same on every platform.

#include <string>
#include <string_view>

namespace tidewell::legacy_encodings {

// Whether `name` is the standard's name of an encoding decode() handles (e.g. "windows-1251",
// "Shift_JIS", "gb18030"; exact spelling, as text::decode's label table gives it).
bool handles(std::string_view name);

// Decodes `bytes` (no byte-order mark handling) in the encoding called `name` and appends the
// text as UTF-8 to `out`; every error of the standard's decoder becomes one U+FFFD. `name` must
// satisfy handles(). Never throws but std::bad_alloc.
void decode(std::string_view bytes, std::string_view name, std::string& out);

}  // namespace tidewell::legacy_encodings
