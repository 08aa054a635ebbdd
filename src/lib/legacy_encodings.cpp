#include "lib/legacy_encodings.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "lib/text.hpp"
#include "sys/charset.hpp"

namespace tidewell::legacy_encodings {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The output of a decoder: code points appended as UTF-8, errors as U+FFFD.
struct Sink {
  std::string& out;
  void emit(char32_t cp) { text::append_utf8(out, cp); }
  void error() { text::append_utf8(out, kReplacement); }
};

// The standard's I/O queue: bytes read one at a time, with bytes pushed back to be read again.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  // The next byte, or -1 at the end.
  int next() {
    if (!pushed_.empty()) {
      int b = pushed_.front();
      pushed_.pop_front();
      return b;
    }
    return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : -1;
  }
  // Puts `b` (not -1) back so that it is read next; several are read back in the order given.
  void prepend(std::initializer_list<int> bs) { pushed_.insert(pushed_.begin(), bs.begin(), bs.end()); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  std::deque<int> pushed_;
};

bool in(int b, int low, int high) { return b >= low && b <= high; }
bool is_ascii(int b) { return in(b, 0x00, 0x7F); }

std::string bytes_of(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs) s += static_cast<char>(b);
  return s;
}

// ---- Single-byte encodings ------------------------------------------------------------------

struct SingleByte {
  const char* name;
  const char* charset;  // glibc's name for it
  // The Windows code pages leave some of 0x80..0x9F unassigned; the standard maps those bytes
  // to the C1 control of the same value, where iconv refuses them.
  bool c1_for_unassigned;
  // Where iconv's table differs from the standard's index, the standard's code point.
  std::initializer_list<std::pair<unsigned char, char32_t>> corrections;
};

const SingleByte kSingleByte[] = {
    {"IBM866", "IBM866", false, {}},
    {"ISO-8859-2", "ISO-8859-2", false, {}},
    {"ISO-8859-3", "ISO-8859-3", false, {}},
    {"ISO-8859-4", "ISO-8859-4", false, {}},
    {"ISO-8859-5", "ISO-8859-5", false, {}},
    {"ISO-8859-6", "ISO-8859-6", false, {}},
    {"ISO-8859-7", "ISO-8859-7", false, {}},
    {"ISO-8859-8", "ISO-8859-8", false, {}},
    {"ISO-8859-8-I", "ISO-8859-8", false, {}},  // the same index; only the display direction differs
    {"ISO-8859-10", "ISO-8859-10", false, {}},
    {"ISO-8859-13", "ISO-8859-13", false, {}},
    {"ISO-8859-14", "ISO-8859-14", false, {}},
    {"ISO-8859-15", "ISO-8859-15", false, {}},
    {"ISO-8859-16", "ISO-8859-16", false, {}},
    {"KOI8-R", "KOI8-R", false, {}},
    // The standard's KOI8-U also carries the two Belarusian letters of KOI8-RU; glibc's has
    // box-drawing characters there.
    {"KOI8-U", "KOI8-U", false, {{0xAE, 0x045E}, {0xBE, 0x040E}}},
    // glibc maps 0xC6 to GREEK CAPITAL DELTA and the Apple logo to U+E01E; the standard has
    // INCREMENT and U+F8FF.
    {"macintosh", "MACINTOSH", false, {{0xC6, 0x2206}, {0xF0, 0xF8FF}}},
    {"windows-874", "WINDOWS-874", true, {}},
    {"windows-1250", "WINDOWS-1250", true, {}},
    {"windows-1251", "WINDOWS-1251", true, {}},
    {"windows-1252", "WINDOWS-1252", true, {}},
    {"windows-1253", "WINDOWS-1253", true, {}},
    {"windows-1254", "WINDOWS-1254", true, {}},
    // glibc leaves 0xCA unassigned; the standard maps it to HEBREW POINT HOLAM HASER FOR VAV.
    {"windows-1255", "WINDOWS-1255", true, {{0xCA, 0x05BA}}},
    {"windows-1256", "WINDOWS-1256", true, {}},
    {"windows-1257", "WINDOWS-1257", true, {}},
    // Decoded byte by byte: glibc's WINDOWS-1258 would otherwise combine a letter with the
    // tone mark after it, which the standard does not.
    {"windows-1258", "WINDOWS-1258", true, {}},
    // glibc's MAC-CYRILLIC predates the euro sign at 0xFF (it has the currency sign there).
    {"x-mac-cyrillic", "MAC-CYRILLIC", false, {{0xFF, 0x20AC}}},
};

const SingleByte* single_byte(std::string_view name) {
  for (const SingleByte& e : kSingleByte)
    if (name == e.name) return &e;
  return nullptr;
}

void decode_single_byte(const SingleByte& encoding, std::string_view bytes, Sink& sink) {
  // The high half of the table, as iconv gives it and corrected to the standard; nothing
  // marks a byte the standard leaves unmapped.
  std::array<std::optional<char32_t>, 128> high;
  charset::Converter conv(encoding.charset);
  for (int b = 0x80; b <= 0xFF; ++b) {
    high[b - 0x80] = conv.one(bytes_of({b}));
    if (!high[b - 0x80] && encoding.c1_for_unassigned && b <= 0x9F) high[b - 0x80] = static_cast<char32_t>(b);
  }
  for (const auto& [b, cp] : encoding.corrections) high[b - 0x80] = cp;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      sink.emit(b);
    } else if (high[b - 0x80]) {
      sink.emit(*high[b - 0x80]);
    } else {
      sink.error();
    }
  }
}

// ---- gb18030 and GBK ------------------------------------------------------------------------

// Two-byte pointers where glibc's GB18030 (the 2005 mapping) differs from the standard's
// index: 0xA3A0 is U+3000 in the standard (glibc: a private-use code point), and six of
// 0xFE5x..0xFE9x stay in the private-use area in the standard where glibc has the CJK
// Extension B characters of GB18030-2005.
const std::map<unsigned, char32_t> kGb18030Corrections = {
    {6555, 0x3000}, {23767, 0xE816}, {23768, 0xE817}, {23769, 0xE818},
    {23794, 0xE831}, {23804, 0xE83B}, {23830, 0xE855}};

// The standard's code point for a four-byte gb18030 pointer, from glibc's table and the
// standard's own rules; nothing for pointers the standard leaves unmapped.
std::optional<char32_t> gb18030_four_byte(charset::Converter& conv, unsigned pointer, int b1, int b2, int b3, int b4) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
  if (pointer == 7457) return 0xE7C7;
  // These two runs are four-byte codes in the standard's ranges index; glibc maps the
  // characters to two-byte codes instead and refuses the four-byte forms.
  if (pointer >= 19057 && pointer <= 19064) return 0x9FB4 + (pointer - 19057);
  if (pointer >= 39076 && pointer <= 39085) return 0xFE10 + (pointer - 39076);
  return conv.one(bytes_of({b1, b2, b3, b4}));
}

void decode_gb18030(std::string_view bytes, Sink& sink) {
  charset::Converter conv("GB18030");
  Input input(bytes);
  int first = 0, second = 0, third = 0;
  for (;;) {
    int b = input.next();
    if (b < 0) {
      if (first || second || third) sink.error();
      return;
    }
    if (third) {
      if (!in(b, 0x30, 0x39)) {
        input.prepend({second, third, b});
        first = second = third = 0;
        sink.error();
        continue;
      }
      unsigned pointer = (((first - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 + (b - 0x30);
      auto cp = gb18030_four_byte(conv, pointer, first, second, third, b);
      first = second = third = 0;
      if (cp) sink.emit(*cp); else sink.error();
      continue;
    }
    if (second) {
      if (in(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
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
        unsigned pointer = (lead - 0x81) * 190 + (b - (b < 0x7F ? 0x40 : 0x41));
        auto corrected = kGb18030Corrections.find(pointer);
        cp = corrected != kGb18030Corrections.end() ? corrected->second : conv.one(bytes_of({lead, b}));
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b)) sink.emit(b);
    else if (b == 0x80) sink.emit(0x20AC);
    else if (in(b, 0x81, 0xFE)) first = b;
    else sink.error();
  }
}

// ---- Big5 -----------------------------------------------------------------------------------

// Pointers where glibc's BIG5-HKSCS (HKSCS-2008) differs from the standard's Big5 index: the
// standard maps many HKSCS compatibility points to their unified ideographs, which glibc
// refuses, and a few symbols to other code points.
const std::map<unsigned, char32_t> kBig5Corrections = {
    {2082, 0x7BB8}, {2088, 0x7C06}, {2103, 0x7CCE}, {2114, 0x7DD2}, {2123, 0x7E1D}, {2148, 0x8005},
    {2151, 0x8028}, {2221, 0x83C1}, {2239, 0x84A8}, {2244, 0x840F}, {2303, 0x89A6}, {2304, 0x89A9},
    {2354, 0x8D77}, {2400, 0x90FD}, {2413, 0x92B9}, {2477, 0x975C}, {2498, 0x97FF}, {2605, 0x9F16},
    {2673, 0x8503}, {2746, 0x5159}, {2747, 0x515B}, {2748, 0x515D}, {2749, 0x515E}, {2771, 0x936E},
    {2780, 0x7479}, {2990, 0x6D67}, {3087, 0x799B}, {3259, 0x9097}, {3301, 0x975D}, {3436, 0x701E},
    {3451, 0x5B28}, {4136, 0x7201}, {4138, 0x77D7}, {4141, 0x7E87}, {4182, 0x99D6}, {4206, 0x91D4},
    {4220, 0x60DE}, {4230, 0x6FB6}, {4241, 0x8F36}, {4258, 0x4FBB}, {4273, 0x71DF}, {4279, 0x9104},
    {4282, 0x9DF0}, {4294, 0x83CF}, {4329, 0x5C10}, {4330, 0x79E3}, {4349, 0x5A67}, {4419, 0x8F0B},
    {4422, 0x7B51}, {4494, 0x62D0}, {4624, 0x6062}, {4694, 0x75F9}, {4708, 0x6C4A}, {4742, 0x9B2E},
    {4748, 0x9F17}, {4815, 0x50ED}, {4828, 0x5F0C}, {4902, 0x880F}, {4922, 0x62CE}, {4982, 0x7468},
    {4992, 0x7162}, {4997, 0x7250}, {5029, 0x2027}, {5038, 0xFE51}, {5050, 0x2574}, {5120, 0x00AF},
    {5121, 0xFFE3}, {5123, 0x02CD}, {5153, 0xFF5E}, {5168, 0x2295}, {5169, 0x2299}, {5180, 0xFF0F},
    {5181, 0xFF3C}, {5182, 0x2215}, {5183, 0xFE68}, {5185, 0xFFE5}, {5187, 0xFFE0}, {5188, 0xFFE1},
    {5287, 0x5341}, {5289, 0x5345}, {5432, 0x2400}, {5433, 0x2401}, {5434, 0x2402}, {5435, 0x2403},
    {5436, 0x2404}, {5437, 0x2405}, {5438, 0x2406}, {5439, 0x2407}, {5440, 0x2408}, {5441, 0x2409},
    {5442, 0x240A}, {5443, 0x240B}, {5444, 0x240C}, {5445, 0x240D}, {5446, 0x240E}, {5447, 0x240F},
    {5448, 0x2410}, {5449, 0x2411}, {5450, 0x2412}, {5451, 0x2413}, {5452, 0x2414}, {5453, 0x2415},
    {5454, 0x2416}, {5455, 0x2417}, {5456, 0x2418}, {5457, 0x2419}, {5458, 0x241A}, {5459, 0x241B},
    {5460, 0x241C}, {5461, 0x241D}, {5462, 0x241E}, {5463, 0x241F}, {5464, 0x2421}, {5465, 0x20AC},
    {10942, 0x5EF4}, {10946, 0x65E0}, {10948, 0x7676}, {10950, 0x96B6}, {10957, 0x3003}, {10958, 0x4EDD},
    {19028, 0x5029}, {19035, 0x507D}, {19088, 0x5305}, {19096, 0x5344}, {19112, 0x537F}, {19162, 0x5605},
    {19240, 0x5A77}, {19299, 0x5E75}, {19305, 0x5ED0}, {19326, 0x5F58}, {19355, 0x60A4}, {19398, 0x6490},
    {19439, 0x6674}, {19454, 0x675E}, {19553, 0x6C9C}, {19554, 0x6E1D}, {19557, 0x6E2F}, {19611, 0x716E},
    {19643, 0x732A}, {19672, 0x745C}, {19697, 0x74E9}, {19748, 0x7809}
};

void decode_big5(std::string_view bytes, Sink& sink) {
  charset::Converter conv("BIG5-HKSCS");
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
        unsigned pointer = (l - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
        // Four pointers stand for a letter with a combining mark: two code points.
        switch (pointer) {
          case 1133: sink.emit(0x00CA); sink.emit(0x0304); continue;
          case 1135: sink.emit(0x00CA); sink.emit(0x030C); continue;
          case 1164: sink.emit(0x00EA); sink.emit(0x0304); continue;
          case 1166: sink.emit(0x00EA); sink.emit(0x030C); continue;
          default: break;
        }
        auto corrected = kBig5Corrections.find(pointer);
        cp = corrected != kBig5Corrections.end() ? corrected->second : conv.one(bytes_of({l, b}));
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b)) sink.emit(b);
    else if (in(b, 0x81, 0xFE)) lead = b;
    else sink.error();
  }
}

// ---- Japanese -------------------------------------------------------------------------------

// The standard's jis0208 index agrees with glibc's CP932 (Windows-31J) everywhere, so a
// jis0208 pointer is looked up through its Shift_JIS bytes.
std::optional<char32_t> jis0208(charset::Converter& cp932, unsigned pointer) {
  unsigned lead = pointer / 188, trail = pointer % 188;
  if (lead > 0xFC - 0xC1) return std::nullopt;
  int b1 = static_cast<int>(lead + (lead < 0x1F ? 0x81 : 0xC1));
  int b2 = static_cast<int>(trail + (trail < 0x3F ? 0x40 : 0x41));
  return cp932.one(bytes_of({b1, b2}));
}

void decode_shift_jis(std::string_view bytes, Sink& sink) {
  charset::Converter cp932("CP932");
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
        unsigned pointer = (l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + (b - (b < 0x7F ? 0x40 : 0x41));
        if (pointer >= 8836 && pointer <= 10715) {  // user-defined area
          sink.emit(0xE000 - 8836 + pointer);
          continue;
        }
        cp = jis0208(cp932, pointer);
      }
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b) || b == 0x80) sink.emit(b);
    else if (in(b, 0xA1, 0xDF)) sink.emit(0xFF61 - 0xA1 + b);
    else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) lead = b;
    else sink.error();
  }
}

void decode_euc_jp(std::string_view bytes, Sink& sink) {
  charset::Converter cp932("CP932");
  charset::Converter euc_jp("EUC-JP");  // for jis0212, where it agrees with the standard's index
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
      if (in(l, 0xA1, 0xFE) && in(b, 0xA1, 0xFE)) {
        unsigned pointer = (l - 0xA1) * 94 + (b - 0xA1);
        cp = jis0212 ? euc_jp.one(bytes_of({0x8F, l, b})) : jis0208(cp932, pointer);
      }
      jis0212 = false;
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b)) sink.emit(b);
    else if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) lead = b;
    else sink.error();
  }
}

void decode_iso_2022_jp(std::string_view bytes, Sink& sink) {
  enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  charset::Converter cp932("CP932");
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
          if (state == State::Roman && b == 0x5C) sink.emit(0x00A5);
          else if (state == State::Roman && b == 0x7E) sink.emit(0x203E);
          else sink.emit(b);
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
          if (in(b, 0x21, 0x5F)) sink.emit(0xFF61 - 0x21 + b); else sink.error();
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
          sink.error();
        } else if (b >= 0 && in(b, 0x21, 0x7E)) {
          state = State::LeadByte;
          auto cp = jis0208(cp932, static_cast<unsigned>((lead - 0x21) * 94 + (b - 0x21)));
          if (cp) sink.emit(*cp); else sink.error();
        } else {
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
        if (l == 0x28 && b == 0x42) next = State::Ascii;
        else if (l == 0x28 && b == 0x4A) next = State::Roman;
        else if (l == 0x28 && b == 0x49) next = State::Katakana;
        else if (l == 0x24 && (b == 0x40 || b == 0x42)) next = State::LeadByte;
        if (next) {
          state = output_state = *next;
          bool was_output = output;
          output = true;
          if (was_output) sink.error();
          break;
        }
        if (b < 0) input.prepend({l}); else input.prepend({l, b});
        output = false;
        state = output_state;
        sink.error();
        break;
      }
    }
  }
}

// ---- EUC-KR ---------------------------------------------------------------------------------

// The standard's EUC-KR is Windows code page 949, which glibc's CP949 matches pointer for
// pointer.
void decode_euc_kr(std::string_view bytes, Sink& sink) {
  charset::Converter cp949("CP949");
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
      if (in(b, 0x41, 0xFE)) cp = cp949.one(bytes_of({l, b}));
      if (cp) {
        sink.emit(*cp);
        continue;
      }
      if (is_ascii(b)) input.prepend({b});
      sink.error();
      continue;
    }
    if (is_ascii(b)) sink.emit(b);
    else if (in(b, 0x81, 0xFE)) lead = b;
    else sink.error();
  }
}

// ---- The rest -------------------------------------------------------------------------------

void decode_x_user_defined(std::string_view bytes, Sink& sink) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    sink.emit(b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
  }
}

const char* const kMultiByte[] = {"GBK", "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS",
                                  "EUC-KR", "replacement", "x-user-defined"};

}  // namespace

bool handles(std::string_view name) {
  if (single_byte(name)) return true;
  for (const char* n : kMultiByte)
    if (name == n) return true;
  return false;
}

void decode(std::string_view bytes, std::string_view name, std::string& out) {
  Sink sink{out};
  if (const SingleByte* encoding = single_byte(name)) {
    decode_single_byte(*encoding, bytes, sink);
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
    if (!bytes.empty()) sink.error();
  } else if (name == "x-user-defined") {
    decode_x_user_defined(bytes, sink);
  }
}

}  // namespace tidewell::legacy_encodings
