#pragma once
// Reading records out of parsed JSON values: one member reader (Members) that never throws and
// remembers the first fault, naming the member and what was wrong, with a throwing wrapper on
// it for one member; strict value rules (exact JSON types, integers written without fraction or exponent, no
// negative unsigned values); the debug rendering of a value used in log lines; and the JSON
// reader's error text without the bytes it read.
//
// Every fault reads the same way, the member first, as a quoted path ("success.href" for a
// member of a nested record, "zone_chats.7" for an entry of a map):
//   "name" is missing
//   "name" must be <expected>, found <what was there>
//   "name" is given twice
//   "name" <problem>                       (a value of the right type that does not fit)
//   <record> must be an object, found <what was there>
// What was there is a number as written, true, false, null, "a string", "an array" or "an
// object": never a string's text, which may be a secret.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::json {

using Json = nlohmann::json;

// In a value kept by json::read (json_read.hpp): the name of the member that marks an object
// whose other members were skipped, and, as an array's one item, a discarded value marks an
// array whose items were skipped. Neither comes from JSON text (its names are UTF-8, and it
// holds no discarded value), and no reader names them.
inline constexpr std::string_view kSkippedMember = "\xff";

// Reads the members of one JSON object. Each reader returns the member's value; the first
// fault is remembered, and from then on every reader returns a default value (empty, zero,
// nothing) and remembers nothing more, so a record can be read in one expression and checked
// once:
//   json::Members m(value, "a person");
//   Person p{m.string("personGuid"), m.optional_u64("zoneId"), ...};
//   if (!m.ok()) ...;   // or m.check() to throw
// Faults are put into words only when asked for (fault()), so a list of many bad elements
// costs no formatting. `value`, every value handed to a reader and every `expected` text must
// outlive the Members.
class Members {
 public:
  // Reads the members of `value`; `what` names it in the fault when it is not an object.
  explicit Members(const Json& value, std::string_view what = "the value");
  // The members of the nested record `name` of `parent`: a fault is `parent`'s fault, and
  // members are named "name.member". An absent member or one that is not an object is a
  // fault of `parent` (required nested records only). `parent` must outlive this reader.
  Members(Members& parent, std::string_view name);

  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // True while no fault has been found.
  bool ok() const;
  // The first fault in the words above; empty while ok().
  std::string fault() const;
  // Throws Error(fault()) when a fault was found.
  void check() const;

  // The member `name` (a null member included), or nullptr when it is absent or a fault came
  // before.
  const Json* find(std::string_view name) const;

  // Required members: absent is "is missing"; null or another type is "must be ..., found".
  //   required: the value whatever its type (null included), or nullptr after a fault.
  //   string:  a JSON string.          boolean: true or false.
  //   u64:     an integer (no fraction, no exponent) from 0 to 2^64-1.
  //   i64:     an integer (no fraction, no exponent) from -2^63 to 2^63-1.
  //   object / array: the member's value, or nullptr after a fault.
  const Json* required(std::string_view name);
  std::string string(std::string_view name);
  bool boolean(std::string_view name);
  std::uint64_t u64(std::string_view name);
  std::int64_t i64(std::string_view name);
  const Json* object(std::string_view name);
  const Json* array(std::string_view name);

  // Optional members: absent or null gives nothing; another type is a fault.
  std::optional<std::string> optional_string(std::string_view name);
  std::optional<std::uint64_t> optional_u64(std::string_view name);
  std::optional<bool> optional_bool(std::string_view name);

  // The same rules for a value found otherwise (an entry of a map or an array), named `name`
  // in a fault.
  std::string as_string(const Json& value, std::string_view name);
  bool as_bool(const Json& value, std::string_view name);
  std::uint64_t as_u64(const Json& value, std::string_view name);
  std::int64_t as_i64(const Json& value, std::string_view name);

  // Remembers, unless a fault came before, "`name` must be `expected`, found <value>" for a
  // value that has the right JSON type but does not fit (an unknown code, a date out of
  // range), or that has none of the forms a member allows.
  void refuse(std::string_view name, std::string_view expected, const Json& value);
  // Remembers "`name` `problem`" ("\"raw_cookie\" holds a control character").
  void fail(std::string_view name, std::string problem);
  // Remembers "`name` is given twice".
  void repeated(std::string_view name);

  // A member name of a map that must be a decimal number (digits only, up to 2^64-1), such as
  // a zone id: faults are "`map` has an empty <noun>", "`map` has a <noun> that is not a
  // decimal number: "<key>"" and "... that is out of range: "<key>"". Nothing after a fault.
  std::optional<std::uint64_t> decimal_key(std::string_view map, const std::string& key, std::string_view noun);

 private:
  struct Fault {
    enum class Kind { None, NotObject, Missing, Type, Problem, Repeated };
    Kind kind = Kind::None;
    std::string path;             // the member's quoted path, or the record's name
    std::string_view expected;    // Type: what it must be
    const Json* found = nullptr;  // NotObject, Type: what was there
    std::string problem;          // Problem
  };
  void remember(Fault::Kind kind, std::string_view name, std::string_view expected, const Json* found,
                std::string problem = {});
  const Json* optional(std::string_view name);

  const Json* object_ = nullptr;  // the object read; nullptr when it is none
  std::string prefix_;            // "parent." for a nested record
  std::string_view what_;
  Fault own_;
  Fault* fault_ = &own_;  // the root reader's
};

// Returns the member `name` of `object`, or nullptr when it has none. Throws Error when
// `object` is not a JSON object.
const Json* find_member(const Json& object, std::string_view name);

// The string member `name` of `object` by the rules of Members, throwing Error with its fault.
std::string required_string(const Json& object, std::string_view name);

// Reads `body` as the inside of a JSON string literal (the RFC 8259 escapes resolved), as if
// it stood between two double quotes. Throws Error with the reader's fault and its byte
// offset in `body` (never a byte of it) when an escape is invalid, a raw control character or
// quotation mark occurs, or the text is not UTF-8.
std::string read_string_body(std::string_view body);

// The debug rendering of a value: Null; Bool(true); Number(5) with the number's decimal
// text; String("a\"b") with \" \\ \n \r \t \0 escaped and other control characters as
// \u{1b}; Array [item, item]; Object {"name": value, ...} with the members in ascending
// order of their names; what a kept value marks as skipped as .. (Object {"a": Null, ..},
// Array [..]). Never throws.
std::string debug_render(const Json& value);

// `text` in double quotes with the escapes of the debug rendering's strings. Never throws.
std::string debug_quote(std::string_view text);

// The JSON reader's error without the bytes it last read (which may be part of a secret), fit
// to show for a damaged file or answer: for a syntax error, "not valid JSON at byte <offset>:
// <kind>"; the message of any other exception as it is. `unread_before` is added to the
// offset: the bytes of the text before the fault that the parser was not given. Never throws.
std::string reader_error_text(const std::exception& error, std::size_t unread_before = 0);

}  // namespace tidewell::json
