#pragma once
// Cuts the relay's byte stream into the JSON objects it carries, one after another, however
// the stream was split into reads: fed each read in turn, it hands back every object completed
// so far, and checks the stream as UTF-8 across read boundaries. A message that is cut off,
// malformed or too large costs only itself: the splitter finds its feet again at the next
// place where an object can begin.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::velloc {

class MessageSplitter {
 public:
  // An object longer than this many bytes is dropped unread.
  static constexpr std::size_t kMaxValueSize = std::size_t{1} << 20;
  // An object with arrays or objects nested deeper than this (the outer object is level 1) is
  // dropped unread.
  static constexpr std::size_t kMaxDepth = 64;

  enum class Fed { Taken, NotUtf8 };

  // A splitter that drops objects longer than `max_value_size` bytes (at least 1).
  explicit MessageSplitter(std::size_t max_value_size = kMaxValueSize);

  // Reads `bytes` as the next piece of the stream and appends to `values` the text of each
  // object that ends in it (from its '{' to its matching '}', exactly as sent), in order.
  //
  // An object starts at a '{' and is followed through the shape of JSON text to its matching
  // '}': strings (brackets inside them do not count, a raw control character such as a line
  // feed may not stand in them), members as "name": value, values and members separated by
  // ','. The rest is left to the caller, who parses each value: a bare value (a number, true,
  // false, null) is taken as any run of letters, digits, '+', '-' and '.', an escape in a
  // string as a backslash and any character, and a '}' or ']' closes either kind of bracket.
  // Every byte outside an object (white space, stray text, a top-level array's brackets) is
  // passed over.
  //
  // Where that shape breaks (a stray '{', a message cut off and followed by the next one), the
  // bytes read are no object: the stream is read again from the byte after its '{', so the
  // next object found is the first that begins after that '{' and reads to its end, also one
  // that began inside the broken one's text. (An object cut off where a value belongs takes
  // the next one in as that value: both are read again once the bytes after break the shape.)
  //
  // An object longer than the size bound is dropped when that size is passed, and one nested
  // deeper than kMaxDepth when that depth is reached; either is still followed to its end,
  // with the shape checked at the levels up to kMaxDepth, so a '{' inside its strings starts
  // nothing when it ends well. When its shape breaks after it was dropped, the stream is read
  // again from the last '{' in it, if that is within the size bound from the break (where the
  // next message begins when this one was cut off in a string and the next followed at once),
  // or else from the byte where it broke.
  //
  // Returns NotUtf8, and takes nothing of `bytes`, when the stream is not well-formed UTF-8 up
  // to the end of `bytes`; a character whose bytes are split over two pieces is well-formed.
  // Afterwards the splitter stands as before the call.
  // Memory: at most the size bound's bytes of an unfinished object, or of a dropped one's
  // tail, are kept between calls.
  // Time: each byte is read once, and again for each broken object that it follows the '{' of
  // within the size bound.
  Fed feed(std::string_view bytes, std::vector<std::string>& values);

  // Forgets an unfinished object and an unfinished character (a new stream begins).
  void clear();

  // The bytes kept for the object being read, or of a dropped one's tail from its last '{'
  // (0 between objects).
  std::size_t buffered() const { return value_.size(); }

 private:
  enum class State { Between, InObject, Dropping };
  // What the object's shape allows next, outside strings and bare values.
  enum class Expect : std::uint8_t {
    NameOrEnd,   // after '{'
    Name,        // after ',' in an object
    Colon,       // after a member's name
    ValueOrEnd,  // after '['
    Value,       // after ':', or after ',' in an array
    Next,        // after a value: ',' or a closing bracket
  };
  enum class Step { Go, Ended, TooDeep, Broken };

  void begin();
  void drop();
  Step follow(char c);
  Step open(bool array);
  Step close();

  std::size_t max_value_size_;
  State state_ = State::Between;
  // The unfinished object's bytes from earlier pieces (InObject), or a dropped one's from its
  // last '{' (Dropping, when tail_kept_).
  std::string value_;
  std::size_t size_ = 0;          // its length so far, also while dropping it
  bool tail_kept_ = false;        // Dropping: the bytes from its last '{' are kept
  std::size_t tail_size_ = 0;     // their number
  std::size_t depth_ = 0;         // open brackets
  std::bitset<kMaxDepth> array_;  // whether the bracket open at level i + 1 is '['
  Expect expect_ = Expect::NameOrEnd;
  bool in_string_ = false;
  bool in_name_ = false;   // the string being read is a member's name
  bool escaped_ = false;   // the previous byte in a string was an unescaped backslash
  bool in_bare_ = false;   // in a bare value
  std::string utf8_tail_;  // the last piece's unfinished character, at most 3 bytes
};

}  // namespace tidewell::velloc
