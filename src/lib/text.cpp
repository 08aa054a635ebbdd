#include "lib/text.hpp"

#include <charconv>

#include "lib/legacy_encodings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tidewell::text {
namespace {

enum class Encoding { Utf16Le, Utf16Be };

constexpr char32_t kReplacement = 0xFFFD;

// One step of the UTF-8 decoder of the Encoding Standard at in[at] (at < in.size()). When
// `ok`, `length` bytes form the code point `cp`; otherwise `length` bytes (at least one) are
// the maximal ill-formed subpart, which decodes to one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool ok;
};

Utf8Step step_utf8(std::string_view in, std::size_t at, char32_t& cp) {
  auto b = static_cast<unsigned char>(in[at]);
  if (b < 0x80) {
    cp = b;
    return {1, true};
  }
  std::size_t needed;
  char32_t value;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    value = b & 0x0F;
    if (b == 0xE0) lower = 0xA0;  // overlong
    if (b == 0xED) upper = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    value = b & 0x07;
    if (b == 0xF0) lower = 0x90;  // overlong
    if (b == 0xF4) upper = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t j = at + 1;
  for (std::size_t k = 0; k < needed; ++k, ++j) {
    if (j >= in.size()) return {j - at, false};
    auto c = static_cast<unsigned char>(in[j]);
    // The bytes read so far form the maximal subpart; the offending byte is read again.
    if (c < lower || c > upper) return {j - at, false};
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (c & 0x3F);
  }
  cp = value;
  return {j - at, true};
}

// The UTF-8 decoder of the Encoding Standard: each maximal subpart of an ill-formed
// sequence becomes one U+FFFD. With `out` null it only reports whether any was found.
bool decode_utf8(std::string_view in, std::string* out) {
  bool clean = true;
  for (std::size_t i = 0; i < in.size();) {
    char32_t cp = 0;
    Utf8Step step = step_utf8(in, i, cp);
    if (!step.ok) clean = false;
    if (out) {
      if (step.ok)
        out->append(in.substr(i, step.length));
      else
        append_utf8(*out, kReplacement);
    }
    i += step.length;
  }
  return clean;
}

void decode_utf16(std::string_view in, Encoding encoding, std::string& out) {
  auto unit_at = [&](size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return encoding == Encoding::Utf16Le ? static_cast<char16_t>(a | (b << 8))
                                         : static_cast<char16_t>((a << 8) | b);
  };
  std::optional<char16_t> lead;
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    char16_t unit = unit_at(i);
    if (lead) {
      char16_t high = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // unpaired lead surrogate; this unit is read afresh
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  if (lead || i < in.size()) append_utf8(out, kReplacement);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of the first charset parameter of a Content-Type value, quotes removed.
std::optional<std::string> charset_of(std::string_view type) {
  size_t i = type.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  while (i < type.size()) {
    size_t name_start = i;
    while (i < type.size() && type[i] != '=' && type[i] != ';') ++i;
    std::string name = lower(trim_ascii_space(type.substr(name_start, i - name_start)));
    if (i >= type.size() || type[i] == ';') {  // a parameter without a value
      ++i;
      continue;
    }
    ++i;  // '='
    while (i < type.size() && is_ascii_space(type[i])) ++i;
    std::string value;
    if (i < type.size() && type[i] == '"') {
      for (++i; i < type.size() && type[i] != '"'; ++i) {
        if (type[i] == '\\' && i + 1 < type.size()) ++i;
        value += type[i];
      }
      while (i < type.size() && type[i] != ';') ++i;
    } else {
      size_t value_start = i;
      while (i < type.size() && type[i] != ';') ++i;
      value = std::string(trim_ascii_space(type.substr(value_start, i - value_start)));
    }
    ++i;  // ';'
    if (name == "charset") return value;
  }
  return std::nullopt;
}

struct EncodingLabels {
  const char* name;
  std::initializer_list<const char*> labels;
};

// Every encoding of the Encoding Standard under its name, with the labels that select it.
const EncodingLabels kEncodings[] = {
    {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", {"gb18030"}},
    {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", {"x-user-defined"}},
};

}  // namespace

std::string decode(std::string_view bytes, std::string_view content_type) {
  std::string_view name = "UTF-8";
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    name = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    name = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (auto charset = charset_of(content_type)) {
    name = encoding_name(*charset).value_or("UTF-8");
  }
  std::string out;
  out.reserve(bytes.size());
  if (name == "UTF-16BE" || name == "UTF-16LE") {
    decode_utf16(bytes, name == "UTF-16LE" ? Encoding::Utf16Le : Encoding::Utf16Be, out);
  } else if (legacy_encodings::handles(name)) {
    legacy_encodings::decode(bytes, name, out);
  } else {
    decode_utf8(bytes, &out);
  }
  return out;
}

// The standard's "get an encoding": the name of the encoding `label` selects, ASCII white
// space around it ignored and letters compared without case; nothing for an unknown label.
std::optional<std::string_view> encoding_name(std::string_view label) {
  std::string l = lower(trim_ascii_space(label));
  for (const EncodingLabels& e : kEncodings)
    for (const char* candidate : e.labels)
      if (l == candidate) return e.name;
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return decode_utf8(bytes, nullptr); }

std::size_t unfinished_utf8_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const std::size_t at = bytes.size() - k;
    const auto b = static_cast<unsigned char>(bytes[at]);
    if (b < 0x80) return 0;
    if (b < 0xC0) continue;  // a continuation byte: its lead lies further back
    char32_t cp = 0;
    Utf8Step step = step_utf8(bytes, at, cp);
    // Cut short by the end of the bytes rather than by a wrong byte.
    return !step.ok && step.length == k && b >= 0xC2 && b <= 0xF4 ? k : 0;
  }
  return 0;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t next_code_point(std::string_view bytes, std::size_t at, char32_t& cp) {
  if (at >= bytes.size()) return 0;
  char32_t value = 0;
  Utf8Step step = step_utf8(bytes, at, value);
  if (!step.ok) return 0;
  cp = value;
  return step.length;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, &out);
  return out;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_bidi_control(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

std::string escape_controls(std::string_view text, LineFeeds line_feeds) {
  static const char kHex[] = "0123456789abcdef";
  std::string clean = lossy_utf8(text);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    char32_t cp = 0;
    std::size_t len = next_code_point(clean, i, cp);
    if ((is_control(cp) && !(cp == '\n' && line_feeds == LineFeeds::Keep)) || is_bidi_control(cp)) {
      out += "\\u{";
      int shift = 28;
      while (shift > 0 && (cp >> shift) == 0) shift -= 4;
      for (; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
      out += '}';
    } else {
      out.append(clean, i, len);
    }
    i += len;
  }
  return out;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits, PlusSign plus) {
  if (plus == PlusSign::Accepted && !digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance from a's prefix to b[0, j).
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace tidewell::text
