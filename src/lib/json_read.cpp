#include "lib/json_read.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

// Boost.JSON header-only: its implementation is compiled here, in this one file of the program.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

namespace tidewell::json {
namespace {

constexpr const char* kTooDeep = "the JSON nests deeper than 64 levels";
static_assert(kMaxDepth == 64, "kTooDeep names the limit");

// SAX events of one document, or of a walk over a parsed value, into the value that a shape
// keeps. Kept containers have a frame each (at most kMaxDepth of them); a skipped value costs
// one count per open container, nothing else.
class Keeper {
 public:
  Keeper(const Shape& shape, Stream stream) : shape_(&shape), stream_(stream) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) { return key_view(name); }
  bool string(Json::string_t& v) { return scalar(std::move(v)); }

  // The same as key() and string() for text that the caller keeps: a member of the item
  // record kept from the item before takes the text into the string it already holds.
  bool key_view(std::string_view name) {
    if (skipped_ > 0) return true;
    Frame& frame = frames_.back();
    next_shape_ = frame.shape->each;
    std::size_t field = 0;
    if (frame.shape->kind == Shape::Kind::Record) {
      next_shape_ = nullptr;
      for (; field < frame.shape->fields.size(); ++field) {
        const std::string_view candidate = frame.shape->fields[field].name;
        if (candidate.size() == name.size() && (name.empty() || candidate.front() == name.front()) &&
            candidate == name) {
          next_shape_ = frame.shape->fields[field].shape;
          break;
        }
      }
      if (!next_shape_) {
        mark(frame);
        return true;
      }
    }
    if (!frame.kept) {  // the streamed map: the member goes to the sink, by name
      item_name_.assign(name);
      return true;
    }
    auto& members = frame.kept->get_ref<Json::object_t&>();
    if (frame.kept == &item_ && reuse_.on) {
      const std::uint64_t bit = std::uint64_t{1} << field;
      const bool again = (reuse_.seen & bit) != 0;
      reuse_.seen |= bit;
      Json*& member = reuse_.members[field];
      if (!member) {
        member = &members.emplace(std::string(name), nullptr).first->second;
        reuse_.present |= bit;
      }
      next_into_ = member;
      if (again && frame.shape->repeats == Repeats::Refused) return repeated(std::string(name));
      return true;
    }
    if (frame.shape->repeats == Repeats::Refused) {
      auto [place, added] = members.emplace(std::string(name), nullptr);
      next_into_ = &place->second;
      if (!added) return repeated(std::string(name));
    } else {
      auto place = members.find(name);
      if (place == members.end()) place = members.emplace(std::string(name), nullptr).first;
      next_into_ = &place->second;
    }
    return true;
  }

  bool string_view_value(std::string_view v) {
    if (skipped_ == 0) {
      Slot s = slot();
      if (s.into && s.into->is_string())
        s.into->get_ref<std::string&>().assign(v);
      else if (s.into)
        *s.into = Json(std::string(v));
    }
    return after_value();
  }

  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    fault_ = reader_error_text(error, left_out_ ? left_out_() : 0);
    syntax_ = true;
    return false;
  }

  // Where the byte offsets of syntax faults get the bytes the parser was not given.
  template <typename Filter>
  void count_left_out(const Filter* filter) {
    left_out_ = [filter] { return filter->left_out(); };
  }

  // Whether the value being read lies within an item of the streamed list (or map).
  bool in_item() const { return in_item_; }

  // The kept value once the events are over. Throws NotJson or Error when an event failed.
  Json result(bool completed) {
    if (syntax_) throw NotJson(*fault_);
    if (!completed || fault_) throw Error(fault_.value_or("the JSON reader stopped early"));
    return std::move(root_);
  }

 private:
  struct Frame {
    const Shape* shape;     // of this container: a record, map or list
    Json* kept;             // the container as kept; nullptr for the streamed list or map
    std::size_t depth = 0;  // containers open, this one included
    bool marked = false;    // a member of this record was skipped
    std::size_t items = 0;  // of the streamed list or map, for paths
  };

  // Where a value that starts now goes, by the innermost kept container: its shape and its
  // place; no shape when it is skipped. Starts an item when the container is the streamed list
  // or map.
  struct Slot {
    const Shape* shape = nullptr;
    Json* into = nullptr;
  };
  Slot slot() {
    if (frames_.empty()) return {shape_, &root_};
    Frame& frame = frames_.back();
    switch (frame.shape->kind) {
      case Shape::Kind::Record:
      case Shape::Kind::Map:
        if (!frame.kept) return start_item(frame);
        // Resolved by key(), which the parser calls right before the member's value.
        if (!next_shape_) return {};
        return {next_shape_, next_into_};
      case Shape::Kind::List:
        if (!frame.kept) return start_item(frame);
        frame.kept->push_back(nullptr);
        return {frame.shape->each, &frame.kept->back()};
      case Shape::Kind::Scalar:
        break;
    }
    return {};
  }

  // Starts an item (or member) of the streamed list (or map) `frame`, kept apart until it
  // ends and is handed over.
  Slot start_item(Frame& frame) {
    in_item_ = true;
    item_too_deep_ = false;
    item_repeat_ = false;
    item_depth_ = frame.depth;
    item_is_member_ = frame.shape->kind == Shape::Kind::Map;
    ++frame.items;
    if (!reuse_.on) item_ = Json();
    return {frame.shape->each, &item_};
  }

  template <typename Value>
  bool scalar(Value&& value) {
    if (skipped_ == 0) {
      Slot s = slot();
      if (s.into) *s.into = Json(std::forward<Value>(value));
    }
    return after_value();
  }

  bool open(bool object) {
    ++depth_;
    if (depth_ > kMaxDepth) {
      if (!in_item_) return fail(kTooDeep);
      item_too_deep_ = true;
      ++skipped_;
      return true;
    }
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    Slot s = slot();
    if (!s.shape) {
      ++skipped_;
      return true;
    }
    const Shape::Kind kind = s.shape->kind;
    // A record or map wants an object, a list an array; a scalar neither.
    const bool fits = kind != Shape::Kind::Scalar && object == (kind != Shape::Kind::List);
    if (fits) {
      if (s.into == &item_ && object && reusable(*s.shape)) {
        open_item_record();
        frames_.push_back({s.shape, s.into, depth_});
        return true;
      }
      *s.into = object ? Json::object() : Json::array();
      if (stream_.sink && stream_.place == s.shape && !in_item_) {
        frames_.push_back({s.shape, nullptr, depth_});
        stream_.sink->begin();
      } else {
        frames_.push_back({s.shape, s.into, depth_});
      }
      return true;
    }
    // A container where the shape wants a scalar or the other kind: kept empty and marked,
    // its content skipped.
    *s.into = object ? Json::object() : Json::array();
    if (object)
      (*s.into)[std::string(kSkippedMember)] = nullptr;
    else
      s.into->push_back(Json(Json::value_t::discarded));
    ++skipped_;
    return true;
  }

  bool close() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
    } else {
      if (frames_.back().kept == &item_ && reuse_.on) close_item_record(frames_.back());
      frames_.pop_back();
    }
    return after_value();
  }

  // The items of the streamed list, when they are records, are kept in one object from one
  // item to the next, each member in its place and its string in its buffer, rather than built
  // and freed for each: a long list costs one record's allocations, not one per item. The
  // object the sink is handed holds the item's members alone, as if built afresh.
  struct Reuse {
    bool on = false;             // item_ holds the record of the item before
    std::vector<Json*> members;  // per field of the item shape: its member in item_, or nullptr
    std::uint64_t present = 0;   // fields with a member in item_
    std::uint64_t seen = 0;      // fields given in this item
    bool marked = false;         // item_ holds the mark of skipped members
  };

  bool reusable(const Shape& shape) const {
    return stream_.sink && stream_.place->kind == Shape::Kind::List && &shape == stream_.place->each &&
           shape.kind == Shape::Kind::Record && shape.fields.size() <= 64;
  }

  void open_item_record() {
    if (!reuse_.on || !item_.is_object()) {
      item_ = Json::object();
      reuse_.members.assign(stream_.place->each->fields.size(), nullptr);
      reuse_.present = 0;
      reuse_.marked = false;
      reuse_.on = true;
    }
    reuse_.seen = 0;
  }

  void close_item_record(const Frame& frame) {
    auto& members = item_.get_ref<Json::object_t&>();
    for (std::uint64_t stale = reuse_.present & ~reuse_.seen; stale != 0; stale &= stale - 1) {
      const auto field = static_cast<std::size_t>(std::countr_zero(stale));
      members.erase(members.find(frame.shape->fields[field].name));
      reuse_.members[field] = nullptr;
    }
    reuse_.present = reuse_.seen;
    if (reuse_.marked && !frame.marked) members.erase(members.find(kSkippedMember));
    reuse_.marked = frame.marked;
  }

  // After the sink had the item: the record is kept for the next item unless the sink took it
  // or it was no record.
  void after_handing() {
    if (reuse_.on && item_.is_object() &&
        item_.size() == static_cast<std::size_t>(std::popcount(reuse_.present)) + (reuse_.marked ? 1 : 0))
      return;
    reuse_.on = false;
    item_ = Json();
  }

  // Hands the item over when the value that just ended was a whole item of the streamed list
  // (or member of the streamed map).
  bool after_value() {
    if (in_item_ && depth_ == item_depth_) {
      in_item_ = false;
      const Depth depth = item_too_deep_ || item_repeat_ ? Depth::TooDeep : Depth::Within;
      if (item_is_member_)
        stream_.sink->member(item_name_, item_, depth);
      else
        stream_.sink->item(item_, depth);
      after_handing();
    }
    return true;
  }

  void mark(Frame& frame) {
    if (frame.marked) return;
    frame.marked = true;
    (*frame.kept)[std::string(kSkippedMember)] = nullptr;
  }

  // A member given twice where repeats are refused: a bad item in the streamed list, else the
  // end of the reading.
  bool repeated(const std::string& name) {
    if (in_item_) {
      item_repeat_ = true;  // the later value is kept, as where repeats are allowed
      return true;
    }
    std::string path;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (!path.empty()) path += '.';
      path += name_of(i);
    }
    if (!path.empty()) path += '.';
    path += name;
    return fail(fmt::format("\"{}\" is given twice", path));
  }

  // The name of the frame at `index` in its parent: its member name or its item index.
  std::string name_of(std::size_t index) const {
    const Frame& parent = frames_[index - 1];
    const Json* child = frames_[index].kept;
    if (parent.shape->kind == Shape::Kind::List)
      return std::to_string(parent.kept ? parent.kept->size() - 1 : parent.items - 1);
    if (!parent.kept) return item_name_;  // a member of the streamed map
    for (const auto& [name, value] : parent.kept->items())
      if (&value == child) return name;
    return "?";
  }

  bool fail(std::string message) {
    if (!fault_) fault_ = std::move(message);
    return false;
  }

  const Shape* shape_;
  Stream stream_;
  Json root_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;              // containers open
  std::size_t skipped_ = 0;            // containers open inside a skipped value
  const Shape* next_shape_ = nullptr;  // the shape of the member value that comes next; nullptr: skipped
  Json* next_into_ = nullptr;          // where it is kept
  bool in_item_ = false;               // reading an item of the streamed list
  std::size_t item_depth_ = 0;         // the streamed list's depth
  bool item_too_deep_ = false;
  bool item_repeat_ = false;
  bool item_is_member_ = false;  // of the streamed map, named item_name_
  std::string item_name_;
  Json item_;
  Reuse reuse_;
  std::optional<std::string> fault_;
  std::function<std::size_t()> left_out_;
  bool syntax_ = false;  // the fault is the parser's: the text is not JSON
};

// Follows the strings of a JSON text, one character at a time, to tell their characters from
// the structure's.
class Strings {
 public:
  // Takes the next character `c`; returns whether it belongs to a string, its quotes included.
  bool inside(int c) {
    if (!in_string_) {
      in_string_ = c == '"';
      return in_string_;
    }
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      in_string_ = false;
    return true;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// The text as the parser is given it, one character at a time. The parser keeps every
// character of a run of punctuation and white space until the next string, number or literal
// (for its error messages), so such runs are kept short: white space between tokens is cut to
// its first character, and the inside of a container opened deeper than kMaxDepth is passed
// over here unread (only its strings and brackets are followed, to find its end): the parser
// sees that container empty, nested one level too deep, which is all the keeper needs to know
// of it. Faults of JSON inside such a container are therefore not seen; the container is a
// fault itself. `Source` gives the raw text: get() returns the next byte or -1 at its end.
template <typename Source>
class Filter {
 public:
  explicit Filter(Source source) : source_(source) {}

  int next() {
    if (pending_ != kNone) {
      const int c = pending_;
      pending_ = kNone;
      return c;
    }
    for (;;) {
      const int c = source_.get();
      if (c < 0) return -1;
      if (strings_.inside(c)) {
        after_space_ = false;
        return c;
      }
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (space && after_space_) {
        ++left_out_;
        continue;
      }
      after_space_ = space;
      if (c == '[' || c == '{') {
        if (++depth_ > kMaxDepth) {
          pending_ = pass_over_inside();
          --depth_;
        }
      } else if ((c == ']' || c == '}') && depth_ > 0) {
        --depth_;
      }
      return c;
    }
  }

  // Bytes of the text left out so far, before the last one given.
  std::size_t left_out() const { return left_out_; }

 private:
  static constexpr int kNone = -2;

  // Reads up to the bracket that closes the container just opened and returns it (-1 when the
  // text ends first).
  int pass_over_inside() {
    std::size_t open = 1;
    Strings strings;
    for (;;) {
      const int c = source_.get();
      if (c < 0) return -1;
      if (!strings.inside(c)) {
        if (c == '[' || c == '{')
          ++open;
        else if ((c == ']' || c == '}') && --open == 0)
          return c;
      }
      ++left_out_;
    }
  }

  Source source_;
  int pending_ = kNone;
  Strings strings_;
  bool after_space_ = false;
  std::size_t depth_ = 0;
  std::size_t left_out_ = 0;
};

struct TextSource {
  const char* at;
  const char* end;
  int get() { return at == end ? -1 : static_cast<unsigned char>(*at++); }
};

struct StreamSource {
  std::streambuf* buffer;
  int get() {
    if (!buffer) return -1;
    const auto c = buffer->sbumpc();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
};

// The filtered text as an input iterator, which the parser reads one character at a time.
template <typename Source>
class FilterIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  FilterIterator() = default;  // the end
  explicit FilterIterator(Filter<Source>& filter) : filter_(&filter) { advance(); }

  char operator*() const { return static_cast<char>(current_); }
  FilterIterator& operator++() {
    advance();
    return *this;
  }
  FilterIterator operator++(int) {
    FilterIterator before = *this;
    advance();
    return before;
  }
  // Any iterator at the end equals the end; no two iterators before it are compared.
  bool operator==(const FilterIterator& other) const { return at_end() && other.at_end(); }
  bool operator!=(const FilterIterator& other) const { return !(*this == other); }

 private:
  bool at_end() const { return !filter_ || current_ < 0; }
  void advance() { current_ = filter_->next(); }

  Filter<Source>* filter_ = nullptr;
  int current_ = -1;
};

// Parses the filtered text of `source` into `keeper`.
template <typename Source>
bool parse_filtered(Source source, Keeper& keeper) {
  Filter<Source> filter(source);
  keeper.count_left_out(&filter);
  return Json::sax_parse(FilterIterator<Source>(filter), FilterIterator<Source>(), &keeper);
}

}  // namespace

void ItemSink::item(Json&, Depth) {}
void ItemSink::member(std::string&, Json&, Depth) {}

namespace {

// Gives `keeper` the events of `root` as the parser would give them for its text, without
// recursion. Below kMaxDepth it does not descend: a container there is opened and closed at
// once, which is all the keeper needs to know of it (it keeps nothing so deep). Returns false
// when the keeper stopped.
bool walk(const Json& root, Keeper& keeper) {
  struct Level {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Level> levels;
  // Gives the start of `value` (all of a scalar); a container to descend into is pushed.
  auto begin = [&](const Json& value) -> bool {
    switch (value.type()) {
      case Json::value_t::object:
      case Json::value_t::array: {
        const bool object = value.is_object();
        if (!(object ? keeper.start_object(value.size()) : keeper.start_array(value.size()))) return false;
        if (levels.size() >= kMaxDepth) return object ? keeper.end_object() : keeper.end_array();
        levels.push_back({&value, value.cbegin()});
        return true;
      }
      case Json::value_t::null:
      case Json::value_t::discarded:
      case Json::value_t::binary:
        return keeper.null();
      case Json::value_t::boolean:
        return keeper.boolean(value.get<bool>());
      case Json::value_t::number_integer:
        return keeper.number_integer(value.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return keeper.number_unsigned(value.get<std::uint64_t>());
      case Json::value_t::number_float:
        return keeper.number_float(value.get<double>(), {});
      case Json::value_t::string: {
        std::string text = value.get<std::string>();
        return keeper.string(text);
      }
    }
    return true;
  };
  if (!begin(root)) return false;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.container->cend()) {
      const bool object = level.container->is_object();
      levels.pop_back();
      if (!(object ? keeper.end_object() : keeper.end_array())) return false;
      continue;
    }
    const Json& value = *level.next;
    if (level.container->is_object()) {
      std::string name = level.next.key();
      if (!keeper.key(name)) return false;
    }
    ++level.next;  // before begin(), which may push and so move `level`
    if (!begin(value)) return false;
  }
  return true;
}

}  // namespace

namespace {

// ---- The fast reading ----------------------------------------------------------------------
//
// A text is first read with Boost.JSON's parser, which is several times faster than the
// reading above, into the same Keeper. The two agree on every text that is JSON and nests no
// deeper than kMaxDepth; for any other text the fast reading gives up (at the first fault, or
// at a container opened too deep inside a streamed item, whose inside it cannot pass over
// unread), and the text is read again the careful way above, which gives the faults their
// words and byte offsets and reads past a too-deep item. The sink is not told twice: what it
// was handed before the fast reading gave up is passed over the second time.

// Counts what a sink is handed, in order, so that a second reading can pass over as much.
class CountingSink : public ItemSink {
 public:
  explicit CountingSink(ItemSink& sink) : sink_(&sink) {}
  void begin() override {
    ++handed_;
    sink_->begin();
  }
  void item(Json& item, Depth depth) override {
    ++handed_;
    sink_->item(item, depth);
  }
  void member(std::string& name, Json& value, Depth depth) override {
    ++handed_;
    sink_->member(name, value, depth);
  }
  std::size_t handed() const { return handed_; }

 private:
  ItemSink* sink_;
  std::size_t handed_ = 0;
};

// Passes over the first `handed` calls, then forwards the rest to `sink`.
class ResumingSink : public ItemSink {
 public:
  ResumingSink(ItemSink& sink, std::size_t handed) : sink_(&sink), pass_over_(handed) {}
  void begin() override {
    if (!passed_over()) sink_->begin();
  }
  void item(Json& item, Depth depth) override {
    if (!passed_over()) sink_->item(item, depth);
  }
  void member(std::string& name, Json& value, Depth depth) override {
    if (!passed_over()) sink_->member(name, value, depth);
  }

 private:
  bool passed_over() {
    if (pass_over_ == 0) return false;
    --pass_over_;
    return true;
  }
  ItemSink* sink_;
  std::size_t pass_over_;
};

// How a fast reading ended.
enum class Outcome {
  Read,    // the Keeper has the kept value, or a fault of its own (a repeat, too deep)
  GaveUp,  // the text must be read the careful way
};

// Boost.JSON's parser events into the Keeper, as nlohmann's SAX parser gives them: a number
// without fraction or exponent is unsigned unless written with '-', any other number is a
// double read from its text by strtod (as nlohmann reads it; one out of its range is refused
// there, so the fast reading gives up); strings and names given in parts are joined first.
class FastHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  explicit FastHandler(Keeper& keeper) : keeper_(&keeper) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return open(false, ec); }
  bool on_object_begin(error_code& ec) { return open(true, ec); }
  bool on_array_end(std::size_t, error_code& ec) { return close(keeper_->end_array(), ec); }
  bool on_object_end(std::size_t, error_code& ec) { return close(keeper_->end_object(), ec); }

  bool on_string_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view last, std::size_t, error_code& ec) {
    if (text_.empty()) return go_on(keeper_->string_view_value(std::string_view(last.data(), last.size())), ec);
    std::string value = joined(last);
    return go_on(keeper_->string(value), ec);
  }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view last, std::size_t, error_code& ec) {
    if (text_.empty()) return go_on(keeper_->key_view(std::string_view(last.data(), last.size())), ec);
    std::string name = joined(last);
    return go_on(keeper_->key(name), ec);
  }

  bool on_number_part(string_view part, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, string_view last, error_code& ec) {
    const bool minus = (text_.empty() ? last.front() : text_.front()) == '-';
    text_.clear();
    if (minus) return go_on(keeper_->number_integer(value), ec);
    return go_on(keeper_->number_unsigned(static_cast<std::uint64_t>(value)), ec);
  }
  bool on_uint64(std::uint64_t value, string_view, error_code& ec) {
    text_.clear();
    return go_on(keeper_->number_unsigned(value), ec);
  }
  bool on_double(double, string_view last, error_code& ec) {
    const std::string written = joined(last);
    const double value = std::strtod(written.c_str(), nullptr);
    if (!std::isfinite(value)) {  // out of a double's range: the careful reading refuses it
      gave_up_ = true;
      return stop(ec);
    }
    return go_on(keeper_->number_float(value, written), ec);
  }
  bool on_bool(bool value, error_code& ec) { return go_on(keeper_->boolean(value), ec); }
  bool on_null(error_code& ec) { return go_on(keeper_->null(), ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  // Whether the reading stopped where only the careful reading can go on.
  bool gave_up() const { return gave_up_; }
  // Whether the Keeper stopped the reading (its fault is then in its result).
  bool keeper_stopped() const { return keeper_stopped_; }

 private:
  bool open(bool object, error_code& ec) {
    // Too deep inside a streamed item makes the item bad and the text readable, but its
    // inside would have to be passed over unread.
    if (++depth_ > kMaxDepth && keeper_->in_item()) {
      gave_up_ = true;
      return stop(ec);
    }
    return go_on(object ? keeper_->start_object(0) : keeper_->start_array(0), ec);
  }
  bool close(bool kept, error_code& ec) {
    --depth_;
    return go_on(kept, ec);
  }
  bool go_on(bool kept, error_code& ec) {
    if (kept) return true;
    keeper_stopped_ = true;
    return stop(ec);
  }
  static bool stop(error_code& ec) {
    ec = boost::json::error::exception;
    return false;
  }
  std::string joined(string_view last) {
    if (text_.empty()) return std::string(last.data(), last.size());
    std::string whole = std::move(text_);
    text_.clear();
    whole.append(last.data(), last.size());
    return whole;
  }

  Keeper* keeper_;
  std::string text_;  // the parts of a string, name or number given so far
  std::size_t depth_ = 0;
  bool gave_up_ = false;
  bool keeper_stopped_ = false;
};

using FastParser = boost::json::basic_parser<FastHandler>;

boost::json::parse_options fast_options() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth + 1;  // the handler sees the container one too deep
  return options;
}

// The UTF-8 byte order mark, which the careful reading passes over at the start of a text.
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// How the fast reading of a whole text or stream into `keeper` ended.
Outcome outcome(const FastParser& parser, bool failed) {
  if (!failed) return Outcome::Read;
  return parser.handler().keeper_stopped() && !parser.handler().gave_up() ? Outcome::Read : Outcome::GaveUp;
}

Outcome read_fast(std::string_view text, Keeper& keeper) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  FastParser parser(fast_options(), keeper);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Bytes left over after the document are text that is not JSON.
  return outcome(parser, ec || used != text.size());
}

// The same for the text of `buffer`, read in chunks.
Outcome read_fast(std::streambuf& buffer, Keeper& keeper) {
  FastParser parser(fast_options(), keeper);
  boost::system::error_code ec;
  std::vector<char> chunk(64 * 1024);
  bool first = true;
  for (;;) {
    const auto got = static_cast<std::size_t>(buffer.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size())));
    std::string_view piece(chunk.data(), got);
    if (first && piece.starts_with(kByteOrderMark)) piece.remove_prefix(kByteOrderMark.size());
    first = false;
    const bool more = got != 0;
    const std::size_t used = parser.write_some(more, piece.data(), piece.size(), ec);
    if (ec || used != piece.size()) return outcome(parser, true);
    if (!more) return Outcome::Read;
  }
}

}  // namespace

Json read(std::string_view text, const Shape& shape, Stream stream) {
  std::optional<CountingSink> counting;
  if (stream.sink) counting.emplace(*stream.sink);
  {
    Keeper keeper(shape, counting ? Stream{stream.place, &*counting} : stream);
    if (read_fast(text, keeper) == Outcome::Read) return keeper.result(true);
  }
  std::optional<ResumingSink> resuming;
  if (counting) resuming.emplace(*stream.sink, counting->handed());
  Keeper keeper(shape, resuming ? Stream{stream.place, &*resuming} : stream);
  const bool completed = parse_filtered(TextSource{text.data(), text.data() + text.size()}, keeper);
  return keeper.result(completed);
}

Json read(std::istream& in, const Shape& shape, Stream stream) {
  std::streambuf* buffer = in.rdbuf();
  const auto start = buffer ? buffer->pubseekoff(0, std::ios::cur, std::ios::in) : std::streampos(-1);
  std::optional<CountingSink> counting;
  std::optional<ResumingSink> resuming;
  if (start != std::streampos(-1)) {
    // A stream that can be read again (a file): first the fast way.
    if (stream.sink) counting.emplace(*stream.sink);
    {
      Keeper keeper(shape, counting ? Stream{stream.place, &*counting} : stream);
      if (read_fast(*buffer, keeper) == Outcome::Read) return keeper.result(true);
    }
    if (buffer->pubseekpos(start, std::ios::in) != start) throw Error("the text cannot be read again");
    if (counting) resuming.emplace(*stream.sink, counting->handed());
  }
  Keeper keeper(shape, resuming ? Stream{stream.place, &*resuming} : stream);
  const bool completed = parse_filtered(StreamSource{buffer}, keeper);
  return keeper.result(completed);
}

Json keep(const Json& value, const Shape& shape, Stream stream) {
  Keeper keeper(shape, stream);
  const bool completed = walk(value, keeper);
  return keeper.result(completed);
}

}  // namespace tidewell::json
