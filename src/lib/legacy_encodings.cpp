/*
 * Turns bytes in an older character encoding, chosen by its exact standard name, into UTF-8
 * appended to the caller's string. decode() looks for a single-byte index first and otherwise
 * picks one of the multi-byte decoders, which read through Input and write through Sink. A
 * malformed sequence becomes U+FFFD and decoding goes on, so bad input never stops it. A half-read
 * character lives only in a decoder's local variables, so a text must be given whole: split
 * between two calls, a character would come out as errors. handles() tells beforehand whether a
 * name is known.
 */
#include "lib/legacy_encodings.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>

#include "lib/encoding_indexes.hpp"
#include "lib/text.hpp"

namespace tidewell::legacy_encodings {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The output of a decoder: code points appended as UTF-8, errors as U+FFFD.
struct Sink {
  // The caller's own string: it is only appended to, so what it held before stays in front.
  std::string& out;
  void emit(char32_t cp) { text::append_utf8(out, cp); }
  void error() { text::append_utf8(out, kReplacement); }
};

// The standard's I/O queue: bytes read one at a time, with bytes pushed back to be read again.
class Input {
 public:
  // Only a view is kept, so the bytes must outlive the Input.
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  // The next byte, or -1 at the end.
  int next() {
    // Bytes put back come before the unread rest; at_ never moves backwards.
    if (!pushed_.empty()) {
      int b = pushed_.front();
      pushed_.pop_front();
      return b;
    }
    // The cast keeps bytes from 0x80 up positive. With a signed char, 0xFF would otherwise read as
    // -1 and end the text early.
    return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : -1;
  }
  // Puts `b` (not -1) back so that it is read next; several are read back in the order given.
  void prepend(std::initializer_list<int> bs) { pushed_.insert(pushed_.begin(), bs.begin(), bs.end()); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  std::deque<int> pushed_;
};

// Both bounds are included. The end mark -1 falls outside every range used here, since none starts
// below 0.
bool in(int b, int low, int high) { return b >= low && b <= high; }
bool is_ascii(int b) { return in(b, 0x00, 0x7F); }

// ---- Single-byte encodings ------------------------------------------------------------------

// Each single-byte encoding by its standard name, with the name of its index.
struct SingleByte {
  std::string_view name;
  std::string_view index;
};

constexpr SingleByte kSingleByte[] = {
    {"IBM866", "ibm866"},
    {"ISO-8859-2", "iso-8859-2"},
    {"ISO-8859-3", "iso-8859-3"},
    {"ISO-8859-4", "iso-8859-4"},
    {"ISO-8859-5", "iso-8859-5"},
    {"ISO-8859-6", "iso-8859-6"},
    {"ISO-8859-7", "iso-8859-7"},
    {"ISO-8859-8", "iso-8859-8"},
    {"ISO-8859-8-I", "iso-8859-8"},  // the same index; only the display direction differs
    {"ISO-8859-10", "iso-8859-10"},
    {"ISO-8859-13", "iso-8859-13"},
    {"ISO-8859-14", "iso-8859-14"},
    {"ISO-8859-15", "iso-8859-15"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "koi8-r"},
    {"KOI8-U", "koi8-u"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
};

// The index of the single-byte encoding called `name`; nothing when it is none.
const encoding_indexes::SingleByteIndex* single_byte(std::string_view name) {
  for (const SingleByte& e : kSingleByte) {
    // The comparison is exact and minds case: "windows-1252" is found, "Windows-1252" is not.
    if (name != e.name) continue;
    for (const encoding_indexes::SingleByteIndex& index : encoding_indexes::single_byte)
      if (index.name == e.index) return &index;
  }
  return nullptr;
}

void decode_single_byte(const encoding_indexes::SingleByteIndex& index, std::string_view bytes, Sink& sink) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // The index holds only the upper half, so byte 0x80 is entry 0 and 0xFF entry 127. An entry of
    // 0 means that the byte is unmapped; U+0000 itself can only come from the ASCII branch.
    if (b < 0x80) {
      sink.emit(b);
    } else if (char32_t cp = index.code_points[b - 0x80]) {
      sink.emit(cp);
    } else {
      sink.error();
    }
  }
}

// ---- gb18030 and GBK ------------------------------------------------------------------------

// The standard's code point for a four-byte gb18030 pointer (index gb18030 ranges code point);
// nothing for pointers it leaves unmapped.
std::optional<char32_t> gb18030_four_byte(unsigned pointer) {
  // Pointers from 189000 on are the supplementary planes: 1237575 - 189000 = 0xFFFFF, the distance
  // from U+10000 to U+10FFFF, so anything larger would leave Unicode.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  // A single pointer answered apart from the ranges, reached by the bytes 81 35 F4 37: ((0 * 10 +
  // 5) * 126 + 115) * 10 + 7 = 7457.
  if (pointer == 7457) return 0xE7C7;
  const auto& ranges = encoding_indexes::gb18030_ranges;
  // Finds the first range that starts beyond the pointer; the one before it is the range that
  // holds the pointer. This needs the ranges sorted by pointer.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                                [](unsigned p, const encoding_indexes::Range& r) { return p < r.pointer; });
  const encoding_indexes::Range& range = *std::prev(after);  // the first range starts at pointer 0
  return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
}

// The bytes of an unfinished character wait in first, second and third, where 0 means not read
// yet; no byte stored there can be 0. The earlier ones stay set while later ones fill, so the
// tests must run from third down to first.
void decode_gb18030(std::string_view bytes, Sink& sink) {
  Input input(bytes);
  int first = 0, second = 0, third = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      // A character cut off by the end gives one error for all its bytes: 81 30 at the end yields
      // a single U+FFFD and no "0".
      if (first || second || third) sink.error();
      return;
    }
    if (third) {
      if (!in(b, 0x30, 0x39)) {
        // Only the first byte is given up; the others may begin something valid. For 81 30 81 41
        // the output is U+FFFD, then "0", then the two-byte character 81 41.
        input.prepend({second, third, b});
        first = second = third = 0;
        sink.error();
        continue;
      }
      // A mixed-radix number: the second and fourth bytes have 10 values each, the third has 126.
      // The largest, FE 39 FE 39, gives 1587599, which gb18030_four_byte refuses.
      unsigned pointer = (((first - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 + (b - 0x30);
      auto cp = gb18030_four_byte(pointer);
      first = second = third = 0;
      if (cp)
        sink.emit(*cp);
      else
        sink.error();
      continue;
    }
    if (second) {
      if (in(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      // As above, only the first byte is lost: 81 30 41 gives U+FFFD, "0", "A".
      input.prepend({second, b});
      first = second = 0;
      sink.error();
      continue;
    }
    if (first) {
      if (in(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      int lead = first;
      first = 0;
      std::optional<char32_t> cp;
      if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE)) {
        // Each lead byte has 190 trail bytes, and the two offsets close the gap at 0x7F: 0x7E
        // gives 62 and 0x80 gives 63. The largest pointer is 125 * 190 + 189 = 23939.
        unsigned pointer = (lead - 0x81) * 190 + (b - (b < 0x7F ? 0x40 : 0x41));
        cp = encoding_indexes::gb18030[pointer];
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      // An ASCII byte after a bad lead is read again on its own, so that a stray lead cannot
      // swallow a line end or a quote: 81 0A gives U+FFFD and the newline. Other bytes are
      // consumed with the lead.
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b))
      sink.emit(b);
    else if (b == 0x80)
      sink.emit(0x20AC);
    else if (in(b, 0x81, 0xFE))
      first = b;
    else
      sink.error();
  }
}

// ---- Big5 -----------------------------------------------------------------------------------

void decode_big5(std::string_view bytes, Sink& sink) {
  Input input(bytes);
  int lead = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      if (lead) sink.error();
      return;
    }
    if (lead) {
      int l = lead;
      lead = 0;
      std::optional<char32_t> cp;
      if (in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE)) {
        // Each lead byte has 157 trail bytes, 63 low and 94 high; 0x7E gives 62 and 0xA1 gives 63.
        // For 88 62 the pointer is 7 * 157 + 34 = 1133, the first of the pairs below.
        unsigned pointer = (l - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
        // Four pointers stand for a letter with a combining mark: two code points, which the
        // index leaves out.
        struct Combined {
          unsigned pointer;
          char32_t letter, mark;
        };
        static constexpr Combined kCombined[] = {
            {1133, 0x00CA, 0x0304}, {1135, 0x00CA, 0x030C}, {1164, 0x00EA, 0x0304}, {1166, 0x00EA, 0x030C}};
        // Looked up before the index, because cp can carry only one code point.
        const auto combined = std::find_if(std::begin(kCombined), std::end(kCombined),
                                           [&](const Combined& c) { return c.pointer == pointer; });
        if (combined != std::end(kCombined)) {
          sink.emit(combined->letter);
          sink.emit(combined->mark);
          continue;
        }
        cp = encoding_indexes::big5[pointer];
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b))
      sink.emit(b);
    else if (in(b, 0x81, 0xFE))
      lead = b;
    else
      sink.error();
  }
}

// ---- Japanese -------------------------------------------------------------------------------

void decode_shift_jis(std::string_view bytes, Sink& sink) {
  Input input(bytes);
  int lead = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      if (lead) sink.error();
      return;
    }
    if (lead) {
      int l = lead;
      lead = 0;
      std::optional<char32_t> cp;
      if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC)) {
        // The lead bytes come in two blocks, joined here: 0x9F gives row 30 and 0xE0 row 31. Each
        // row has 188 trail bytes, again without 0x7F.
        unsigned pointer = (l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + (b - (b < 0x7F ? 0x40 : 0x41));
        // These are the lead bytes F0 to F9, mapped by arithmetic to U+E000 to U+E757: F0 40 gives
        // 47 * 188 = 8836, hence U+E000.
        if (pointer >= 8836 && pointer <= 10715) {  // user-defined area
          sink.emit(0xE000 - 8836 + pointer);
          continue;
        }
        cp = encoding_indexes::jis0208[pointer];
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    // Half-width katakana take one byte, A1 to DF, and become U+FF61 to U+FF9F. That is why the
    // lead bytes lie on both sides of that block.
    if (is_ascii(b) || b == 0x80)
      sink.emit(b);
    else if (in(b, 0xA1, 0xDF))
      sink.emit(0xFF61 - 0xA1 + b);
    else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC))
      lead = b;
    else
      sink.error();
  }
}

// Characters take two bytes, or three after 0x8F. For three, lead is reused for the middle byte
// and jis0212 remembers which index to ask: 8F B0 A1 looks up 15 * 94 + 0 = 1410 in jis0212, while
// B0 A1 looks up 1410 in jis0208.
void decode_euc_jp(std::string_view bytes, Sink& sink) {
  Input input(bytes);
  bool jis0212 = false;
  int lead = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      if (lead) sink.error();
      return;
    }
    if (lead == 0x8E && in(b, 0xA1, 0xDF)) {
      lead = 0;
      sink.emit(0xFF61 - 0xA1 + b);
      continue;
    }
    if (lead == 0x8F && in(b, 0xA1, 0xFE)) {
      jis0212 = true;
      lead = b;
      continue;
    }
    if (lead) {
      int l = lead;
      lead = 0;
      std::optional<char32_t> cp;
      // The test on l keeps out 0x8E and 0x8F, which get here when a wrong byte followed them and
      // would make the pointer negative.
      if (in(l, 0xA1, 0xFE) && in(b, 0xA1, 0xFE)) {
        unsigned pointer = (l - 0xA1) * 94 + (b - 0xA1);
        cp = jis0212 ? encoding_indexes::jis0212[pointer] : encoding_indexes::jis0208[pointer];
      }
      // Cleared on success and failure alike; otherwise the next two-byte character would be
      // looked up in the wrong index.
      jis0212 = false;
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b))
      sink.emit(b);
    else if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE))
      lead = b;
    else
      sink.error();
  }
}

// Escape sequences switch the character set. state is what the next byte means, output_state the
// set to return to when an escape fails. output is true only from a completed escape until the
// next character or error, and lead holds either a lead byte or the second byte of an escape.
void decode_iso_2022_jp(std::string_view bytes, Sink& sink) {
  enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  Input input(bytes);
  State state = State::Ascii, output_state = State::Ascii;
  int lead = 0;
  bool output = false;
  for (;;) {
    int b = input.next();
    switch (state) {
      case State::Ascii:
      case State::Roman:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (b < 0) {
          return;
        } else if (is_ascii(b) && b != 0x0E && b != 0x0F) {
          output = false;
          // The Roman set differs from ASCII in two places: 0x5C is the yen sign and 0x7E the
          // overline.
          if (state == State::Roman && b == 0x5C)
            sink.emit(0x00A5);
          else if (state == State::Roman && b == 0x7E)
            sink.emit(0x203E);
          else
            sink.emit(b);
        } else {
          output = false;
          sink.error();
        }
        break;
      case State::Katakana:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (b < 0) {
          return;
        } else {
          output = false;
          if (in(b, 0x21, 0x5F))
            sink.emit(0xFF61 - 0x21 + b);
          else
            sink.error();
        }
        break;
      case State::LeadByte:
        if (b == 0x1B) {
          state = State::EscapeStart;
        } else if (b < 0) {
          return;
        } else if (in(b, 0x21, 0x7E)) {
          output = false;
          lead = b;
          state = State::TrailByte;
        } else {
          output = false;
          sink.error();
        }
        break;
      case State::TrailByte:
        if (b == 0x1B) {
          state = State::EscapeStart;
          // The half character is an error, but the escape after it still counts.
          sink.error();
        } else if (b >= 0 && in(b, 0x21, 0x7E)) {
          state = State::LeadByte;
          // The same index as for EUC-JP, with seven-bit bytes: 30 21 gives 15 * 94 + 0 = 1410, as
          // B0 A1 does there.
          auto cp = encoding_indexes::jis0208[static_cast<unsigned>((lead - 0x21) * 94 + (b - 0x21))];
          if (cp)
            sink.emit(*cp);
          else
            sink.error();
        } else {
          // A bad trail byte is consumed with its lead, not put back as in the other decoders.
          state = State::LeadByte;
          sink.error();
          if (b < 0) return;
        }
        break;
      case State::EscapeStart:
        if (b == 0x24 || b == 0x28) {
          lead = b;
          state = State::Escape;
        } else {
          // Only the escape byte becomes an error; the byte after it is read again in the set that
          // was in force. The end mark must not be put back.
          if (b >= 0) input.prepend({b});
          output = false;
          state = output_state;
          sink.error();
          if (b < 0) return;
        }
        break;
      case State::Escape: {
        int l = lead;
        lead = 0;
        std::optional<State> next;
        if (l == 0x28 && b == 0x42)
          next = State::Ascii;
        else if (l == 0x28 && b == 0x4A)
          next = State::Roman;
        else if (l == 0x28 && b == 0x49)
          next = State::Katakana;
        else if (l == 0x24 && (b == 0x40 || b == 0x42))
          next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          bool was_output = output;
          output = true;
          // Two escapes with nothing between them are an error, though the second still takes
          // effect: 1B 28 42 1B 28 42 41 gives U+FFFD and "A".
          if (was_output) sink.error();
          break;
        }
        // The end needs no return here: l is read again first, and next() then reports the end
        // once more. "1B 28" at the end of ASCII text gives U+FFFD and "(".
        if (b < 0)
          input.prepend({l});
        else
          input.prepend({l, b});
        output = false;
        state = output_state;
        sink.error();
        break;
      }
    }
  }
}

// ---- EUC-KR ---------------------------------------------------------------------------------

void decode_euc_kr(std::string_view bytes, Sink& sink) {
  Input input(bytes);
  int lead = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      if (lead) sink.error();
      return;
    }
    if (lead) {
      int l = lead;
      lead = 0;
      std::optional<char32_t> cp;
      // The trail bytes 0x41 to 0xFE are counted straight through, 190 to a row with no gap
      // closed: B0 A1 gives 47 * 190 + 96 = 9026.
      if (in(b, 0x41, 0xFE)) cp = encoding_indexes::euc_kr[static_cast<unsigned>((l - 0x81) * 190 + (b - 0x41))];
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b))
      sink.emit(b);
    else if (in(b, 0x81, 0xFE))
      lead = b;
    else
      sink.error();
  }
}

// ---- The rest -------------------------------------------------------------------------------

void decode_x_user_defined(std::string_view bytes, Sink& sink) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // The upper half moves to private-use code points, 0x80 to U+F780 and 0xFF to U+F7FF, so each
    // byte can be recovered from the result.
    sink.emit(b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
  }
}

// Must match the branches of decode(): a name listed only here would pass handles() and yet decode
// to nothing.
const char* const kMultiByte[] = {"GBK",       "gb18030", "Big5",        "EUC-JP",        "ISO-2022-JP",
                                  "Shift_JIS", "EUC-KR",  "replacement", "x-user-defined"};

}  // namespace

bool handles(std::string_view name) {
  if (single_byte(name)) return true;
  for (const char* n : kMultiByte)
    if (name == n) return true;
  return false;
}

// An unknown name appends nothing and reports nothing, so ask handles() first when that matters.
void decode(std::string_view bytes, std::string_view name, std::string& out) {
  Sink sink{out};
  if (const encoding_indexes::SingleByteIndex* index = single_byte(name)) {
    decode_single_byte(*index, bytes, sink);
  } else if (name == "GBK" || name == "gb18030") {
    decode_gb18030(bytes, sink);
  } else if (name == "Big5") {
    decode_big5(bytes, sink);
  } else if (name == "EUC-JP") {
    decode_euc_jp(bytes, sink);
  } else if (name == "ISO-2022-JP") {
    decode_iso_2022_jp(bytes, sink);
  } else if (name == "Shift_JIS") {
    decode_shift_jis(bytes, sink);
  } else if (name == "EUC-KR") {
    decode_euc_kr(bytes, sink);
  } else if (name == "replacement") {
    // The content is never decoded: any text that is not empty gives exactly one U+FFFD, whatever
    // its length.
    if (!bytes.empty()) sink.error();
  } else if (name == "x-user-defined") {
    decode_x_user_defined(bytes, sink);
  }
}

}  // namespace tidewell::legacy_encodings
