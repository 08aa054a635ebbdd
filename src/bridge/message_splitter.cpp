#include "bridge/message_splitter.hpp"

#include "lib/text.hpp"

namespace tidewell::velloc {
namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte of a number, true, false or null, loosely: the caller's parser checks the spelling.
bool is_bare(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

bool is_close(char c) { return c == '}' || c == ']'; }

}  // namespace

MessageSplitter::MessageSplitter(std::size_t max_value_size) : max_value_size_(max_value_size) {}

MessageSplitter::Fed MessageSplitter::feed(std::string_view bytes, std::vector<std::string>& values) {
  // UTF-8 first, over the previous piece's unfinished character and this piece; the framing
  // below needs no such care, as every byte of a multi-byte character is above 0x7F.
  std::string joined = utf8_tail_;
  joined.append(bytes);
  const std::size_t tail = text::unfinished_utf8_tail(joined);
  if (!text::is_valid_utf8(std::string_view(joined).substr(0, joined.size() - tail))) return Fed::NotUtf8;
  utf8_tail_ = joined.substr(joined.size() - tail);

  // The bytes read: this piece, or once an object begun in an earlier piece broke, the bytes
  // read again and then the rest of this piece.
  std::string again;
  std::string_view in = bytes;
  // Where the bytes kept begin in `in` (the object being read, or a dropped one's tail from
  // its last '{'), or 0 when they began in an earlier piece (and the first are in value_).
  std::size_t kept_from = 0;
  // Reads the kept bytes again from their `skip`th on, and the rest of the piece after them.
  auto read_again = [&](std::size_t skip, std::size_t& i) {
    state_ = State::Between;
    if (value_.empty()) {
      i = kept_from + skip;
      return;
    }
    std::string next = value_.substr(skip);
    next.append(in.substr(kept_from));
    again = std::move(next);
    in = again;
    value_.clear();
    value_.shrink_to_fit();
    i = 0;
  };
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (state_ == State::Between) {
      if (c == '{') {
        begin();
        kept_from = i;
      }
      ++i;
      continue;
    }

    if (state_ == State::Dropping) {
      // A '{' in a dropped object may be where the next message begins, should this one have
      // been cut off in a string: its tail from there is kept, up to the size bound.
      if (c == '{') {
        value_.clear();
        kept_from = i;
        tail_kept_ = true;
        tail_size_ = 0;
      }
      if (tail_kept_ && ++tail_size_ > max_value_size_) {
        tail_kept_ = false;
        value_.clear();
        value_.shrink_to_fit();
      }
    } else if (++size_ > max_value_size_) {
      drop();
    }
    switch (follow(c)) {
      case Step::Go:
        ++i;
        break;
      case Step::TooDeep:
        if (state_ == State::InObject) drop();
        ++i;
        break;
      case Step::Ended:
        if (state_ == State::InObject) {
          value_.append(in.substr(kept_from, i + 1 - kept_from));
          values.push_back(std::move(value_));
        }
        value_.clear();
        tail_kept_ = false;
        state_ = State::Between;
        ++i;
        break;
      case Step::Broken:
        if (state_ == State::InObject) {
          read_again(1, i);  // from the byte after its '{'
        } else if (tail_kept_) {
          tail_kept_ = false;
          read_again(0, i);  // from the last '{'
        } else {
          // What came before is gone: this byte may begin the next object.
          state_ = State::Between;
        }
        break;
    }
  }
  if (state_ == State::InObject || (state_ == State::Dropping && tail_kept_)) value_.append(in.substr(kept_from));
  return Fed::Taken;
}

void MessageSplitter::clear() {
  state_ = State::Between;
  value_.clear();
  value_.shrink_to_fit();
  size_ = 0;
  depth_ = 0;
  in_string_ = false;
  escaped_ = false;
  in_bare_ = false;
  tail_kept_ = false;
  utf8_tail_.clear();
}

// At the '{' that may begin an object.
void MessageSplitter::begin() {
  state_ = State::InObject;
  value_.clear();
  size_ = 1;
  depth_ = 1;
  array_.reset();
  expect_ = Expect::NameOrEnd;
  in_string_ = false;
  escaped_ = false;
  in_bare_ = false;
  tail_kept_ = false;
}

void MessageSplitter::drop() {
  state_ = State::Dropping;
  value_.clear();
  value_.shrink_to_fit();
  tail_kept_ = false;
}

MessageSplitter::Step MessageSplitter::follow(char c) {
  if (in_string_) {
    if (static_cast<unsigned char>(c) < 0x20) return Step::Broken;
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      expect_ = in_name_ ? Expect::Colon : Expect::Next;
    }
    return Step::Go;
  }
  if (in_bare_) {
    if (is_bare(c)) return Step::Go;
    in_bare_ = false;
    expect_ = Expect::Next;
  }
  if (is_white(c)) return Step::Go;

  if (depth_ > kMaxDepth) {
    // Too deep to keep the kinds of its brackets: only strings and brackets count until it
    // comes back to a level that is followed.
    if (c == '"') {
      in_string_ = true;
      in_name_ = false;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (is_close(c) && --depth_ == kMaxDepth) {
      expect_ = Expect::Next;
    }
    return Step::Go;
  }

  switch (expect_) {
    case Expect::NameOrEnd:
      if (is_close(c)) return close();
      [[fallthrough]];
    case Expect::Name:
      if (c != '"') return Step::Broken;
      in_string_ = true;
      in_name_ = true;
      return Step::Go;
    case Expect::Colon:
      if (c != ':') return Step::Broken;
      expect_ = Expect::Value;
      return Step::Go;
    case Expect::ValueOrEnd:
      if (is_close(c)) return close();
      [[fallthrough]];
    case Expect::Value:
      if (c == '"') {
        in_string_ = true;
        in_name_ = false;
        return Step::Go;
      }
      if (c == '{' || c == '[') return open(c == '[');
      if (!is_bare(c)) return Step::Broken;
      in_bare_ = true;
      return Step::Go;
    case Expect::Next:
      if (c == ',') {
        expect_ = array_[depth_ - 1] ? Expect::Value : Expect::Name;
        return Step::Go;
      }
      if (is_close(c)) return close();
      return Step::Broken;
  }
  return Step::Broken;
}

MessageSplitter::Step MessageSplitter::open(bool array) {
  if (++depth_ > kMaxDepth) return Step::TooDeep;
  array_[depth_ - 1] = array;
  expect_ = array ? Expect::ValueOrEnd : Expect::NameOrEnd;
  return Step::Go;
}

MessageSplitter::Step MessageSplitter::close() {
  if (--depth_ == 0) return Step::Ended;
  expect_ = Expect::Next;
  return Step::Go;
}

}  // namespace tidewell::velloc
