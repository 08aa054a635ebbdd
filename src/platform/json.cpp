/*
 * Turns parsed JSON into checked C++ values and into readable text. The required_ and optional_
 * readers look a member up with find_member(), then pass it to a matching as_ function, which
 * checks the stored type and converts nothing but integer signedness. A value that does not fit
 * ends in an Error naming the member and what was found. Separately, the debug functions write a
 * value or string with escapes, and reader_error_text() shortens the parser's exception messages.
 * Nothing here keeps state between calls.
 */
#include "platform/json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <vector>

#include "platform/error.hpp"

namespace tidewell::json {
namespace {

using value_t = nlohmann::json::value_t;

// A short description of what was found instead, for error messages: the number itself,
// or the kind of the value.
std::string found(const Json& value) {
  // Numbers are shown by value, but strings, arrays and objects only by kind, so an error message
  // stays short and does not carry their content. The default also takes in binary and discarded
  // values.
  switch (value.type()) {
    case value_t::number_integer:
    case value_t::number_unsigned:
    case value_t::number_float:
      return value.dump();
    case value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case value_t::null:
      return "null";
    case value_t::string:
      return "a string";
    case value_t::array:
      return "an array";
    default:
      return "an object";
  }
}

// Never returns, which lets the as_ functions end in a call to it without a return statement.
[[noreturn]] void refuse(std::string_view name, std::string_view expected, const Json& value) {
  throw Error(fmt::format("\"{}\" must be {}, found {}", name, expected, found(value)));
}

[[noreturn]] void refuse_missing(std::string_view name) {
  throw Error(fmt::format("\"{}\" is missing", name));
}

// Treats an explicit null like a missing member. The optional_ readers go through here; the
// required_ readers call find_member() directly, so there a null is refused with "found null"
// rather than reported as missing.
const Json* present(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return (member && !member->is_null()) ? member : nullptr;
}

void append_hex(std::string& out, unsigned code) { out += fmt::format("\\u{{{:x}}}", code); }

// Appends `text` in double quotes with the escapes of the debug rendering. The text is
// UTF-8 (the parser guarantees it); the C1 controls U+0080..U+009F are the two-byte
// sequences C2 80..C2 9F.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          append_hex(out, static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          // Other bytes are copied one at a time, so longer UTF-8 sequences pass through
          // unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Renders without recursion: a body of a few hundred kilobytes can nest arrays deeper than
// the stack has room for frames. `pending` holds what is still to be written, last first.
void render(std::string& out, const Json& root) {
  // Exactly one of the three pointers is set in a step. They point into the tree being rendered or
  // to string literals, so the tree must not change while steps are pending.
  struct Step {
    const Json* value = nullptr;       // a value to render,
    const std::string* name = nullptr;  // or a member name to write quoted, followed by ": ",
    const char* text = nullptr;         // or text to write as it is
  };
  std::vector<Step> pending{{&root}};
  while (!pending.empty()) {
    // A copy, because the pop destroys the element and later pushes may move the vector's storage.
    Step step = pending.back();
    pending.pop_back();
    if (step.text) {
      out += step.text;
      continue;
    }
    if (step.name) {
      append_quoted(out, *step.name);
      out += ": ";
      continue;
    }
    const Json& value = *step.value;
    switch (value.type()) {
      case value_t::null:
      case value_t::discarded:
        out += "Null";
        break;
      case value_t::boolean:
        out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
        break;
      case value_t::number_integer:
      case value_t::number_unsigned:
      case value_t::number_float:
        out += "Number(";
        out += value.dump();
        out += ')';
        break;
      case value_t::string:
        out += "String(";
        append_quoted(out, value.get_ref<const std::string&>());
        out += ')';
        break;
      case value_t::binary:
        out += "Binary";
        break;
      case value_t::array: {
        out += "Array [";
        // The closing bracket goes in first so that it comes out last. For [1,2] the pushes are
        // "]", 2, ", ", 1, which gives Array [Number(1), Number(2)].
        pending.push_back({.text = "]"});
        const auto& items = value.get_ref<const Json::array_t&>();
        for (std::size_t i = items.size(); i-- > 0;) {
          pending.push_back({.value = &items[i]});
          if (i > 0) pending.push_back({.text = ", "});
        }
        break;
      }
      case value_t::object: {
        // The object's members are kept in a map ordered by name.
        out += "Object {";
        pending.push_back({.text = "}"});
        const auto& members = value.get_ref<const Json::object_t&>();
        // Walks backwards and pushes value, name, separator, so they come out as separator, name,
        // value. The first member in map order gets no separator: {"a":1,"b":2} gives Object {"a":
        // Number(1), "b": Number(2)}.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          pending.push_back({.value = &it->second});
          pending.push_back({.name = &it->first});
          if (std::next(it) != members.rend()) pending.push_back({.text = ", "});
        }
        break;
      }
    }
  }
}

}  // namespace

// The reference points into `value` and lasts only as long as that string does.
const std::string& as_string(const Json& value, std::string_view name) {
  if (!value.is_string()) refuse(name, "a string", value);
  return value.get_ref<const std::string&>();
}

bool as_bool(const Json& value, std::string_view name) {
  if (!value.is_boolean()) refuse(name, "a boolean", value);
  return value.get<bool>();
}

std::uint64_t as_u64(const Json& value, std::string_view name) {
  constexpr std::string_view expected = "an unsigned integer without fraction or exponent";
  if (value.type() == value_t::number_unsigned) return value.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code from a signed
  // integer arrives here. -1 falls through and is refused, as is 1.0, which is stored as a float.
  if (value.type() == value_t::number_integer) {
    std::int64_t n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  refuse(name, expected, value);
}

std::int64_t as_i64(const Json& value, std::string_view name) {
  constexpr std::string_view expected = "an integer without fraction or exponent";
  if (value.type() == value_t::number_integer) return value.get<std::int64_t>();
  // The usual path for parsed non-negative numbers: 5 is stored as unsigned and fits.
  // 9223372036854775808 is one too large and gets a message about the range instead of the one
  // about the form.
  if (value.type() == value_t::number_unsigned) {
    std::uint64_t n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(n);
    refuse(name, "an integer no greater than 9223372036854775807", value);
  }
  refuse(name, expected, value);
}

// Returns null for a missing member but throws when `object` is not an object. The pointer refers
// into `object`, so it must not outlive it.
const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) throw Error(fmt::format("expected an object, found {}", found(object)));
  const auto& members = object.get_ref<const Json::object_t&>();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

const std::string& required_string(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member) refuse_missing(name);
  return as_string(*member, name);
}

// Returns a copy, unlike required_string(). A member that is present with the wrong type still
// throws; only a missing or null one gives nothing.
std::optional<std::string> optional_string(const Json& object, std::string_view name) {
  const Json* member = present(object, name);
  if (!member) return std::nullopt;
  return as_string(*member, name);
}

std::uint64_t required_u64(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member) refuse_missing(name);
  return as_u64(*member, name);
}

std::optional<std::uint64_t> optional_u64(const Json& object, std::string_view name) {
  const Json* member = present(object, name);
  if (!member) return std::nullopt;
  return as_u64(*member, name);
}

std::int64_t required_i64(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member) refuse_missing(name);
  return as_i64(*member, name);
}

std::optional<bool> optional_bool(const Json& object, std::string_view name) {
  const Json* member = present(object, name);
  if (!member) return std::nullopt;
  return as_bool(*member, name);
}

std::string debug_render(const Json& value) {
  std::string out;
  render(out, value);
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string reader_error_text(const nlohmann::json::exception& error) {
  std::string text = error.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...".
  if (auto bracket = text.find("] "); text.starts_with("[json.exception.") && bracket != std::string::npos)
    text.erase(0, bracket + 2);
  // Drops the parser's echo of the input it last read, along with whatever follows it.
  if (auto cut = text.find("; last read"); cut != std::string::npos) text.erase(cut);
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
    if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
    return "not valid JSON at byte " + std::to_string(parse->byte) + ": " + text;
  }
  return text;
}

}  // namespace tidewell::json
