#include "lib/json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "lib/error.hpp"
#include "lib/text.hpp"

namespace tidewell::json {
namespace {

using value_t = nlohmann::json::value_t;

// A short description of what was found instead, for error messages: the number itself,
// or the kind of the value.
std::string found(const Json& value) {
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

// The library's message without its "[json.exception.<kind>.<id>] " head and without the
// "; last read: '<bytes>'" it adds, which may be part of a secret.
std::string without_id(std::string text) {
  if (auto bracket = text.find("] "); text.starts_with("[json.exception.") && bracket != std::string::npos)
    text.erase(0, bracket + 2);
  if (auto cut = text.find("; last read"); cut != std::string::npos) text.erase(cut);
  return text;
}

// "not valid JSON at byte <offset>: <kind>", the parser's offset moved by `adjust` (less the
// bytes a caller put before the text, plus those it left out).
std::string syntax_error_text(const nlohmann::json::parse_error& error, std::ptrdiff_t adjust) {
  // "parse error at line 1, column 2: syntax error while parsing value - invalid literal".
  std::string text = without_id(error.what());
  if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  const auto byte = static_cast<std::ptrdiff_t>(error.byte) + adjust;
  return "not valid JSON at byte " + std::to_string(byte > 0 ? byte : 0) + ": " + text;
}

// A member name looked up in an object, ordered as the object orders its names (byte by byte,
// as unsigned bytes) but by the first byte before the rest: names of a record mostly differ
// there, so that the lookup's comparisons seldom need the library's call to compare the rest.
struct LookedUp {
  std::string_view name;
};
int compare(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front())
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
  return a.compare(b);
}
[[maybe_unused]] bool operator<(const std::string& a, LookedUp b) { return compare(a, b.name) < 0; }
[[maybe_unused]] bool operator<(LookedUp a, const std::string& b) { return compare(a.name, b) < 0; }

void append_hex(std::string& out, unsigned code) { out += fmt::format("\\u{{{:x}}}", code); }

// Appends `text` in double quotes with the escapes of the debug rendering. The text is
// UTF-8 (the parser guarantees it); the C1 controls U+0080..U+009F are the two-byte
// sequences C2 80..C2 9F.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          append_hex(out, static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Renders without recursion: a body of a few hundred kilobytes can nest arrays deeper than
// the stack has room for frames. `pending` holds what is still to be written, last first.
void render(std::string& out, const Json& root) {
  struct Step {
    const Json* value = nullptr;        // a value to render,
    const std::string* name = nullptr;  // or a member name to write quoted, followed by ": ",
    const char* text = nullptr;         // or text to write as it is
  };
  std::vector<Step> pending{{&root}};
  while (!pending.empty()) {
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
        out += "Null";
        break;
      case value_t::discarded:
        out += "..";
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
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          if (it->first == kSkippedMember) {
            pending.push_back({.text = ".."});
          } else {
            pending.push_back({.value = &it->second});
            pending.push_back({.name = &it->first});
          }
          if (std::next(it) != members.rend()) pending.push_back({.text = ", "});
        }
        break;
      }
    }
  }
}

}  // namespace

// ---- Members ------------------------------------------------------------------------------

Members::Members(const Json& value, std::string_view what) : what_(what) {
  if (value.is_object())
    object_ = &value;
  else
    remember(Fault::Kind::NotObject, what, {}, &value);
}

Members::Members(Members& parent, std::string_view name) : what_(name), fault_(parent.fault_) {
  const Json* value = parent.required(name);
  if (!value) return;
  if (!value->is_object()) {
    parent.remember(Fault::Kind::Type, name, "an object", value);
    return;
  }
  object_ = value;
  prefix_ = parent.prefix_;
  prefix_ += name;
  prefix_ += '.';
}

bool Members::ok() const { return fault_->kind == Fault::Kind::None; }

std::string Members::fault() const {
  const Fault& f = *fault_;
  switch (f.kind) {
    case Fault::Kind::None:
      return {};
    case Fault::Kind::NotObject:
      return fmt::format("{} must be an object, found {}", f.path, found(*f.found));
    case Fault::Kind::Missing:
      return fmt::format("\"{}\" is missing", f.path);
    case Fault::Kind::Type:
      return fmt::format("\"{}\" must be {}, found {}", f.path, f.expected, found(*f.found));
    case Fault::Kind::Problem:
      return fmt::format("\"{}\" {}", f.path, f.problem);
    case Fault::Kind::Repeated:
      return fmt::format("\"{}\" is given twice", f.path);
  }
  return {};
}

void Members::check() const {
  if (!ok()) throw Error(fault());
}

void Members::remember(Fault::Kind kind, std::string_view name, std::string_view expected, const Json* found,
                       std::string problem) {
  if (!ok()) return;
  Fault& f = *fault_;
  f.kind = kind;
  if (kind != Fault::Kind::NotObject) f.path = prefix_;
  f.path += name;
  f.expected = expected;
  f.found = found;
  f.problem = std::move(problem);
}

const Json* Members::find(std::string_view name) const {
  if (!ok() || !object_) return nullptr;
  const auto& members = object_->get_ref<const Json::object_t&>();
  auto it = members.find(LookedUp{name});
  return it == members.end() ? nullptr : &it->second;
}

const Json* Members::required(std::string_view name) {
  const Json* value = find(name);
  if (!value && ok() && object_) remember(Fault::Kind::Missing, name, {}, nullptr);
  return value;
}

const Json* Members::optional(std::string_view name) {
  const Json* value = find(name);
  return value && !value->is_null() ? value : nullptr;
}

std::string Members::as_string(const Json& value, std::string_view name) {
  if (!ok()) return {};
  if (!value.is_string()) {
    remember(Fault::Kind::Type, name, "a string", &value);
    return {};
  }
  return value.get_ref<const std::string&>();
}

bool Members::as_bool(const Json& value, std::string_view name) {
  if (!ok()) return false;
  if (!value.is_boolean()) {
    remember(Fault::Kind::Type, name, "a boolean", &value);
    return false;
  }
  return value.get<bool>();
}

std::uint64_t Members::as_u64(const Json& value, std::string_view name) {
  if (!ok()) return 0;
  if (value.type() == value_t::number_unsigned) return value.get<std::uint64_t>();
  if (value.type() == value_t::number_integer && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  remember(Fault::Kind::Type, name, "an unsigned integer without fraction or exponent", &value);
  return 0;
}

std::int64_t Members::as_i64(const Json& value, std::string_view name) {
  if (!ok()) return 0;
  if (value.type() == value_t::number_integer) return value.get<std::int64_t>();
  if (value.type() == value_t::number_unsigned) {
    std::uint64_t n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    remember(Fault::Kind::Type, name, "an integer no greater than 9223372036854775807", &value);
    return 0;
  }
  remember(Fault::Kind::Type, name, "an integer without fraction or exponent", &value);
  return 0;
}

std::string Members::string(std::string_view name) {
  const Json* value = required(name);
  return value ? as_string(*value, name) : std::string();
}

bool Members::boolean(std::string_view name) {
  const Json* value = required(name);
  return value ? as_bool(*value, name) : false;
}

std::uint64_t Members::u64(std::string_view name) {
  const Json* value = required(name);
  return value ? as_u64(*value, name) : 0;
}

std::int64_t Members::i64(std::string_view name) {
  const Json* value = required(name);
  return value ? as_i64(*value, name) : 0;
}

const Json* Members::object(std::string_view name) {
  const Json* value = required(name);
  if (value && !value->is_object()) {
    remember(Fault::Kind::Type, name, "an object", value);
    return nullptr;
  }
  return value;
}

const Json* Members::array(std::string_view name) {
  const Json* value = required(name);
  if (value && !value->is_array()) {
    remember(Fault::Kind::Type, name, "an array", value);
    return nullptr;
  }
  return value;
}

std::optional<std::string> Members::optional_string(std::string_view name) {
  const Json* value = optional(name);
  if (!value) return std::nullopt;
  std::string text = as_string(*value, name);
  return ok() ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

std::optional<std::uint64_t> Members::optional_u64(std::string_view name) {
  const Json* value = optional(name);
  if (!value) return std::nullopt;
  std::uint64_t n = as_u64(*value, name);
  return ok() ? std::optional<std::uint64_t>(n) : std::nullopt;
}

std::optional<bool> Members::optional_bool(std::string_view name) {
  const Json* value = optional(name);
  if (!value) return std::nullopt;
  bool b = as_bool(*value, name);
  return ok() ? std::optional<bool>(b) : std::nullopt;
}

void Members::refuse(std::string_view name, std::string_view expected, const Json& value) {
  remember(Fault::Kind::Type, name, expected, &value);
}

void Members::fail(std::string_view name, std::string problem) {
  remember(Fault::Kind::Problem, name, {}, nullptr, std::move(problem));
}

void Members::repeated(std::string_view name) { remember(Fault::Kind::Repeated, name, {}, nullptr); }

std::optional<std::uint64_t> Members::decimal_key(std::string_view map, const std::string& key, std::string_view noun) {
  if (!ok()) return std::nullopt;
  const char* article =
      !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos ? "an" : "a";
  if (key.empty()) {
    fail(map, fmt::format("has an empty {}", noun));
    return std::nullopt;
  }
  if (key.find_first_not_of("0123456789") != std::string::npos) {
    fail(map, fmt::format("has {} {} that is not a decimal number: {}", article, noun, debug_quote(key)));
    return std::nullopt;
  }
  std::optional<std::uint64_t> n = text::parse_decimal(key);
  if (!n) fail(map, fmt::format("has {} {} that is out of range: {}", article, noun, debug_quote(key)));
  return n;
}

// ---- Throwing wrappers --------------------------------------------------------------------

const Json* find_member(const Json& object, std::string_view name) {
  Members m(object);
  m.check();
  return m.find(name);
}

std::string required_string(const Json& object, std::string_view name) {
  Members m(object);
  std::string value = m.string(name);
  m.check();
  return value;
}

std::string read_string_body(std::string_view body) {
  std::string quoted;
  quoted.reserve(body.size() + 2);
  quoted += '"';
  quoted += body;
  quoted += '"';
  try {
    Json value = Json::parse(quoted);
    if (value.is_string()) return std::move(value.get_ref<std::string&>());
  } catch (const nlohmann::json::parse_error& e) {
    // Offsets count from the opening quote added here; the text's own start from 1.
    throw Error(syntax_error_text(e, -1));
  }
  throw Error("not a JSON string");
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

std::string reader_error_text(const std::exception& error, std::size_t unread_before) {
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
    return syntax_error_text(*parse, static_cast<std::ptrdiff_t>(unread_before));
  std::string text = error.what();
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) text = without_id(text);
  return text;
}

}  // namespace tidewell::json
