#pragma once
// Cuts the relay's byte stream into the JSON objects it carries, one after another, however
// the stream was split into reads: fed each read in turn, it hands back every object completed
// so far, and checks the stream as UTF-8 across read boundaries.

#include <cstddef>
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

  // Reads `bytes` as the next piece of the stream and appends to `values` the text of each
  // object that ends in it (from its '{' to its matching '}', exactly as sent), in order.
  //
  // An object starts at a '{'; every other byte outside an object (white space, stray text, a
  // top-level array's brackets) is passed over. Brackets inside strings do not count, and
  // nothing else of JSON is checked here: the caller parses each value. An object longer than
  // kMaxValueSize is dropped when that size is passed, and the bytes after it are passed over
  // up to the next '{'; an object nested deeper than kMaxDepth is read to its end and dropped.
  //
  // Returns NotUtf8, and takes nothing of `bytes`, when the stream is not well-formed UTF-8 up
  // to the end of `bytes`; a character whose bytes are split over two pieces is well-formed.
  // Afterwards the splitter stands as before the call.
  // Memory: at most kMaxValueSize bytes of an unfinished object are kept between calls.
  Fed feed(std::string_view bytes, std::vector<std::string>& values);

  // Forgets an unfinished object and an unfinished character (a new stream begins).
  void clear();

  // The bytes kept for the object being read (0 between objects or while dropping one).
  std::size_t buffered() const { return value_.size(); }

 private:
  enum class State { Between, InObject, Dropping };

  State state_ = State::Between;
  std::string value_;         // the unfinished object's bytes (InObject)
  std::size_t size_ = 0;      // its length so far, also while dropping it
  std::size_t depth_ = 0;     // open brackets
  bool in_string_ = false;
  bool escaped_ = false;      // the previous byte in a string was an unescaped backslash
  std::string utf8_tail_;     // the last piece's unfinished character, at most 3 bytes
};

}  // namespace tidewell::velloc
