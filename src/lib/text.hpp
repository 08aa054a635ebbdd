#pragma once
// Text as the program handles it: response bytes turned into UTF-8 by the "decode" algorithm
// of the WHATWG Encoding Standard (byte-order mark first, then the charset of the
// Content-Type; every encoding and label of the standard), the one UTF-8 reader, and the
// text helpers built on it (validity, escaping for the terminal, trimming).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::text {

// Decodes `bytes` to UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides the
// encoding and is removed; otherwise the charset parameter of `content_type` does, by any
// label of the Encoding Standard (legacy encodings through platform/legacy_encodings); UTF-8
// when there is none or the label is unknown. Malformed input becomes U+FFFD as each
// encoding's decoder in the standard says. Never throws but std::bad_alloc.
std::string decode(std::string_view bytes, std::string_view content_type);

// The standard's name of the encoding that `label` selects ("latin1" -> "windows-1252",
// " SJIS " -> "Shift_JIS"); nothing for a label the standard does not know.
std::optional<std::string_view> encoding_name(std::string_view label);

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length (1 to 3) of the unfinished character at the end of `bytes`: its last bytes begin
// a well-formed UTF-8 sequence that the bytes stop short of. 0 when `bytes` ends with a whole
// character or with bytes that cannot begin or continue one.
std::size_t unfinished_utf8_tail(std::string_view bytes);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// Reads the well-formed UTF-8 sequence that starts at bytes[at]: returns its length and sets
// `cp`, or returns 0 (and leaves `cp` alone) when none starts there or `at` is past the end.
std::size_t next_code_point(std::string_view bytes, std::size_t at, char32_t& cp);

// `bytes` as UTF-8 text, each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether `cp` is a control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080 to U+009F).
bool is_control(char32_t cp);

// Whether escape_controls() keeps line feeds (for multi-line texts such as an error's display
// form) or escapes them too.
enum class LineFeeds { Escape, Keep };

// Whether `cp` is a bidirectional embedding, override or isolate control (U+202A to U+202E,
// U+2066 to U+2069), which can make shown text read in another order than it is stored.
bool is_bidi_control(char32_t cp);

// `text` made safe to write to a terminal or a log line: every control character (ESC, BEL,
// CR, the C1 range, and line feeds unless kept) and every bidirectional control written as
// \u{hex} (e.g. \u{1b}, \u{202e}), the form the bridge's log uses, and ill-formed UTF-8 as
// U+FFFD; everything else unchanged.
std::string escape_controls(std::string_view text, LineFeeds line_feeds = LineFeeds::Escape);

// How many characters of a quoted text a message shows at most.
inline constexpr std::size_t kExcerptLength = 60;

// A file's or a body's text as a message quotes it: at most `length` characters of it,
// escaped as escape_controls() escapes them (line feeds too), followed by "..." and how many
// bytes were left out ("... (2048 more bytes)") when it is longer, so that a damaged file of
// any size costs a message one short line. Never cuts a character or an escape in two. Never
// throws but std::bad_alloc.
std::string excerpt(std::string_view text, std::size_t length = kExcerptLength);

// Whether a leading '+' may stand before the digits of a decimal number.
enum class PlusSign { Refused, Accepted };

// The unsigned 64-bit number that all of `digits` spells in decimal (after one leading '+'
// when `plus` accepts it), or nothing when `digits` is empty, holds anything but the digits
// 0-9, or names a number above 2^64 - 1. Never throws.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, PlusSign plus = PlusSign::Refused);

// `s` without leading and trailing blanks (space and tab).
std::string_view trim_blanks(std::string_view s);

// `s` without leading and trailing ASCII white space (space, tab, LF, FF, CR).
std::string_view trim_ascii_space(std::string_view s);

// The number of single-byte insertions, deletions and substitutions that turn `a` into `b`
// (the Levenshtein distance over bytes). Never throws but std::bad_alloc.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace tidewell::text
