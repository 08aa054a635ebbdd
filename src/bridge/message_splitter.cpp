#include "bridge/message_splitter.hpp"

#include "lib/text.hpp"

namespace tidewell::velloc {

MessageSplitter::Fed MessageSplitter::feed(std::string_view bytes, std::vector<std::string>& values) {
  // UTF-8 first, over the previous piece's unfinished character and this piece; the framing
  // below needs no such care, as every byte of a multi-byte character is above 0x7F.
  std::string joined = utf8_tail_;
  joined.append(bytes);
  const std::size_t tail = text::unfinished_utf8_tail(joined);
  if (!text::is_valid_utf8(std::string_view(joined).substr(0, joined.size() - tail))) return Fed::NotUtf8;
  utf8_tail_ = joined.substr(joined.size() - tail);

  std::size_t kept_from = 0;  // start of this piece's bytes of the object being read
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (state_ == State::Between) {
      if (c != '{') continue;
      state_ = State::InObject;
      size_ = 0;
      depth_ = 0;
      in_string_ = false;
      escaped_ = false;
      kept_from = i;
    }

    if (++size_ > kMaxValueSize) {
      // Too long: dropped, and whatever follows is read as stray bytes up to the next '{'.
      state_ = State::Between;
      value_.clear();
      value_.shrink_to_fit();
      continue;
    }
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      if (++depth_ > kMaxDepth && state_ == State::InObject) {
        state_ = State::Dropping;
        value_.clear();
        value_.shrink_to_fit();
      }
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) {
        if (state_ == State::InObject) {
          value_.append(bytes.substr(kept_from, i + 1 - kept_from));
          values.push_back(std::move(value_));
        }
        value_.clear();
        state_ = State::Between;
      }
    }
  }
  if (state_ == State::InObject) value_.append(bytes.substr(kept_from));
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
  utf8_tail_.clear();
}

}  // namespace tidewell::velloc
