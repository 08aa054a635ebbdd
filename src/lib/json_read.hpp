#pragma once
// Reading JSON text for a record: a Shape names the members and items that the record reads,
// and only those are built; everything else is skipped as it is read, never built, so any text
// costs memory in proportion to what is kept. Nesting deeper than kMaxDepth makes the text
// unreadable, or, in a list whose items are handed over one at a time (a streamed list), makes
// that item a bad item; what lies inside a container opened that deep is not read at all (its
// strings and brackets are followed to find its end, so a JSON fault in there is not seen). The
// kept value is then read with json::Members.
//
// A text is read first by a fast parser (Boost.JSON's), and read a second time by the careful
// one (nlohmann's, whose words and byte offsets the faults carry) only when the first gives up:
// at a fault of the text, or at a container opened too deep inside a streamed item, whose
// inside only the careful reading passes over unread. Either way the same is kept and the sink
// is handed each item once. A stream is read the fast way only when it can be sought back to
// where it started (a file can; a download cannot).
//
// One cost of the careful reading remains with the text's shape rather than with what is kept:
// that parser holds each run of punctuation between two strings, numbers or literals (for its
// error messages). White space is cut to one character and nesting stops at kMaxDepth, so that
// such a run stays short but for a long list of empty containers ("[[],[],[],...]"), which
// costs a byte a byte.
//
// What is kept of a value, by the shape it is read with:
//   scalar: a scalar as it is; a container in its place as an empty container of its kind
//           marked as skipped.
//   record: an object with the named members, each by its own shape, and a mark when others
//           were skipped; in its place an array is kept empty and marked, a scalar as it is.
//   map:    an object with every member, each by the map's item shape.
//   list:   an array with every item, each by the list's item shape.
// A mark shows as ".." in the debug rendering (json::debug_render) and is never a member that
// a reader can name.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tidewell::json {

// The deepest nesting read: a container inside 63 others is read, one inside 64 is not. Far
// above any real record (a report file nests 4 deep).
inline constexpr std::size_t kMaxDepth = 64;

struct Shape;

// A member that a record reads, and its shape.
struct Field {
  std::string_view name;
  const Shape* shape;
};

// Whether a member name given twice in one object is refused ("\"name\" is given twice") or
// the later one kept.
enum class Repeats { LastWins, Refused };

struct Shape {
  enum class Kind { Scalar, Record, Map, List };
  Kind kind = Kind::Scalar;
  std::span<const Field> fields{};      // record
  const Shape* each = nullptr;          // map, list
  Repeats repeats = Repeats::LastWins;  // record, map

  static constexpr Shape record(std::span<const Field> fields, Repeats repeats = Repeats::LastWins) {
    return Shape{Kind::Record, fields, nullptr, repeats};
  }
  static constexpr Shape map(const Shape& each, Repeats repeats = Repeats::LastWins) {
    return Shape{Kind::Map, {}, &each, repeats};
  }
  static constexpr Shape list(const Shape& each) { return Shape{Kind::List, {}, &each, Repeats::LastWins}; }
};

inline constexpr Shape kScalar{};

// Whether an item nested within kMaxDepth.
enum class Depth { Within, TooDeep };

// Receives the items of a streamed list, or the members of a streamed map, one at a time.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // The streamed list or map begins: at its start, and again when its member is given once
  // more (what was handed over before belongs to one that no longer counts).
  virtual void begin() = 0;
  // One item of a streamed list, kept by the list's item shape. With Depth::TooDeep it nested
  // deeper than kMaxDepth (or repeated a member where repeats are refused) and `item` holds
  // what was kept of it: it is a bad item. `item` lives until this returns; the sink may move
  // it away whole, and changes nothing else in it (the reader keeps a record's members for the
  // next item).
  virtual void item(nlohmann::json& item, Depth depth);
  // One member of a streamed map, its value kept by the map's item shape, `depth` as for an
  // item. The map's rule on repeats is the sink's to keep: nothing of the map is kept to see
  // them by.
  virtual void member(std::string& name, nlohmann::json& value, Depth depth);
};

// The list or map of a shape whose items or members go to a sink instead of being kept, so
// that a long one costs nothing but what the sink keeps. `place` must be a List or Map node of
// the shape read (compared by address); the kept value holds it as an empty array or object.
struct Stream {
  const Shape* place = nullptr;
  ItemSink* sink = nullptr;
};

// What read() throws for a text that is not JSON, so that a caller can tell it from one that is
// JSON but nests too deep or repeats a member.
class NotJson : public Error {
 public:
  using Error::Error;
};

// Reads `text` (or `in` to its end) as one JSON document and returns what `shape` keeps of it.
// Throws NotJson with the JSON reader's fault and its byte offset (json::reader_error_text,
// never a byte of the text) when it is not JSON; Error: "the JSON nests deeper than 64 levels" when a value
// outside the streamed items does; "\"<path>\" is given twice" for a member repeated in a
// record or map whose repeats are refused (a streamed item with such a repeat is a bad item
// instead). Also throws what the sink throws, and Error when `in` fails or, having been read
// once the fast way, cannot be sought back to where it started.
nlohmann::json read(std::string_view text, const Shape& shape, Stream stream = {});
nlohmann::json read(std::istream& in, const Shape& shape, Stream stream = {});

// The same for a value parsed before: what `shape` keeps of `value`, its streamed items handed
// to the sink, the same nesting and repeat rules. Never recurses deeper than kMaxDepth.
nlohmann::json keep(const nlohmann::json& value, const Shape& shape, Stream stream = {});

}  // namespace tidewell::json
