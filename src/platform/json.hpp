#pragma once
// Strict readers for members of parsed JSON values (exact JSON types, integers written without
// fraction or exponent, no negative unsigned values) and the debug rendering of a value used
// in log lines.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::json {

using Json = nlohmann::json;

// Value readers. `name` is only used in the error message. Each throws Error naming `name`
// and the value when the value has another JSON type or is out of range.
//   as_string: a JSON string.
//   as_bool:   a JSON boolean.
//   as_u64:    an integer (no fraction, no exponent) from 0 to 2^64-1.
//   as_i64:    an integer (no fraction, no exponent) from -2^63 to 2^63-1.
const std::string& as_string(const Json& value, std::string_view name);
bool as_bool(const Json& value, std::string_view name);
std::uint64_t as_u64(const Json& value, std::string_view name);
std::int64_t as_i64(const Json& value, std::string_view name);

// Returns the member `name` of `object`, or nullptr when it has none. `object` must be a
// JSON object (throws Error otherwise).
const Json* find_member(const Json& object, std::string_view name);

// Member readers. The required forms throw Error when the member is absent or null; the
// optional forms return nullopt for an absent or null member. Both throw Error, as the
// value readers above, when a present value has the wrong type or range.
const std::string& required_string(const Json& object, std::string_view name);
std::optional<std::string> optional_string(const Json& object, std::string_view name);
std::uint64_t required_u64(const Json& object, std::string_view name);
std::optional<std::uint64_t> optional_u64(const Json& object, std::string_view name);
std::int64_t required_i64(const Json& object, std::string_view name);
std::optional<bool> optional_bool(const Json& object, std::string_view name);

// The debug rendering of a value: Null; Bool(true); Number(5) with the number's decimal
// text; String("a\"b") with \" \\ \n \r \t \0 escaped and other control characters as
// \u{1b}; Array [item, item]; Object {"name": value, ...} with the members in ascending
// order of their names. Never throws.
std::string debug_render(const Json& value);

// `text` in double quotes with the escapes of the debug rendering's strings. Never throws.
std::string debug_quote(std::string_view text);

// The JSON reader's error without the bytes it last read (which may be part of a secret), fit
// to show for a damaged file or answer: for a syntax error, "not valid JSON at byte <offset>:
// <kind>". Never throws.
std::string reader_error_text(const nlohmann::json::exception& error);

}  // namespace tidewell::json
