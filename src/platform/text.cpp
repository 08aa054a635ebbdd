/*
 * Turns bytes of several encodings into valid UTF-8 and offers small helpers for trimming and for
 * escaping control characters. decode() picks the encoding from a byte order mark, then from the
 * charset parameter, then falls back to UTF-8, and hands the bytes to the matching decoder. Input
 * that cannot be decoded becomes U+FFFD instead of raising an error. step_utf8 holds the rules for
 * well-formed UTF-8, which validation, lossy decoding and next_code_point share.
 */
#include "platform/text.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tidewell::text {
namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

constexpr char32_t kReplacement = 0xFFFD;


// One step of the UTF-8 decoder of the Encoding Standard at in[at] (at < in.size()). When
// `ok`, `length` bytes form the code point `cp`; otherwise `length` bytes (at least one) are
// the maximal ill-formed subpart, which decodes to one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool ok;
};

// Each continuation byte adds six bits: E2 82 AC starts with value 2, becomes 0x82 and ends as
// 0x20AC. In E2 82 41 the third byte is out of range, so the step fails with length 2 and the
// caller reads 41 again as "A". cp is written only on success.
Utf8Step step_utf8(std::string_view in, std::size_t at, char32_t& cp) {
  auto b = static_cast<unsigned char>(in[at]);
  if (b < 0x80) {
    cp = b;
    return {1, true};
  }
  std::size_t needed;
  char32_t value;
  unsigned char lower = 0x80, upper = 0xBF;
  // C0 and C1 could only begin overlong forms, so they are left out here and fail as single bytes,
  // like stray continuation bytes and F5 to FF.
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
    // The narrowed bounds concern only the first continuation byte; later ones may use the full
    // range 80 to BF.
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

// A lead surrogate is held in `lead` until the next unit shows whether it has a partner. D83D
// followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If another lead follows
// instead, the first becomes U+FFFD and the second is held in its place.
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
  // One U+FFFD stands for all that is left over: an unpaired lead, an odd last byte, or both.
  if (lead || i < in.size()) append_utf8(out, kReplacement);
}

// windows-1252 bytes 0x80..0x9F; the five unassigned ones map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void decode_windows1252(std::string_view in, std::string& out) {
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    // Outside 0x80 to 0x9F the byte value is itself the code point.
    append_utf8(out, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char32_t{b});
  }
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) { return trim_ascii_space(s); }

// Changes only ASCII letters, so the result does not depend on the locale and bytes of multi-byte
// characters stay intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of the first charset parameter of a Content-Type value, quotes removed.
std::optional<std::string> charset_of(std::string_view type) {
  // Everything before the first semicolon is the media type and is skipped. From there each pass
  // of the loop reads one parameter, so "text/html; Charset=UTF-8; x=y" returns "UTF-8" with its
  // case kept.
  size_t i = type.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  while (i < type.size()) {
    size_t name_start = i;
    while (i < type.size() && type[i] != '=' && type[i] != ';') ++i;
    std::string name = lower(trim(type.substr(name_start, i - name_start)));
    if (i >= type.size() || type[i] == ';') {  // a parameter without a value
      ++i;
      continue;
    }
    ++i;  // '='
    while (i < type.size() && is_ascii_space(type[i])) ++i;
    std::string value;
    if (i < type.size() && type[i] == '"') {
      for (++i; i < type.size() && type[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A semicolon inside the quotes does not end it either.
        if (type[i] == '\\' && i + 1 < type.size()) ++i;
        value += type[i];
      }
      while (i < type.size() && type[i] != ';') ++i;
    } else {
      size_t value_start = i;
      while (i < type.size() && type[i] != ';') ++i;
      value = std::string(trim(type.substr(value_start, i - value_start)));
    }
    ++i;  // ';'
    if (name == "charset") return value;
  }
  return std::nullopt;
}

// Matches the whole label after trimming and lowercasing. The Latin-1 and ASCII labels select
// windows-1252, and plain "utf-16" means little-endian. nullopt means the label is not in these
// lists.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  std::string l = lower(trim(label));
  static const char* const kUtf8[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                      "utf-8", "utf8", "x-unicode20utf8"};
  static const char* const kUtf16Be[] = {"unicodefffe", "utf-16be"};
  static const char* const kUtf16Le[] = {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode",
                                         "unicodefeff", "utf-16", "utf-16le"};
  static const char* const kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",      "cp1252",   "cp819",      "csisolatin1",     "ibm819",
      "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591",  "iso_8859-1",      "iso_8859-1:1987",
      "l1",             "latin1",     "us-ascii", "windows-1252", "x-cp1252"};
  for (const char* name : kUtf8)
    if (l == name) return Encoding::Utf8;
  for (const char* name : kUtf16Be)
    if (l == name) return Encoding::Utf16Be;
  for (const char* name : kUtf16Le)
    if (l == name) return Encoding::Utf16Le;
  for (const char* name : kWindows1252)
    if (l == name) return Encoding::Windows1252;
  return std::nullopt;
}

}  // namespace

// A byte order mark outranks the declared charset and is removed from the output: bytes starting
// with EF BB BF are read as UTF-8 even if content_type says latin1. An unknown charset label also
// leads to UTF-8. The reserved size is only a first guess, since one input byte can become up to
// three output bytes.
std::string decode(std::string_view bytes, std::string_view content_type) {
  Encoding encoding = Encoding::Utf8;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = Encoding::Utf16Be;
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = Encoding::Utf16Le;
    bytes.remove_prefix(2);
  } else if (auto charset = charset_of(content_type)) {
    encoding = encoding_for_label(*charset).value_or(Encoding::Utf8);
  }
  std::string out;
  out.reserve(bytes.size());
  switch (encoding) {
    case Encoding::Utf8:
      decode_utf8(bytes, &out);
      break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
      decode_utf16(bytes, encoding, out);
      break;
    case Encoding::Windows1252:
      decode_windows1252(bytes, out);
      break;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return decode_utf8(bytes, nullptr); }


// The value is not checked, so callers must pass a Unicode scalar value; decode_utf16 replaces
// lone surrogates before calling. For 0x20AC the three-byte branch writes E2 82 AC.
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

// Returns 0 both at the end and at an ill-formed sequence, leaving cp unchanged; a caller that
// must tell them apart compares `at` with the size.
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

std::string escape_controls(std::string_view text, LineFeeds line_feeds) {
  static const char kHex[] = "0123456789abcdef";
  // Repairing the text first matters for the loop below: next_code_point would return 0 on
  // ill-formed bytes and i would stop advancing.
  std::string clean = lossy_utf8(text);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    char32_t cp = 0;
    std::size_t len = next_code_point(clean, i, cp);
    if (is_control(cp) && !(cp == '\n' && line_feeds == LineFeeds::Keep)) {
      out += "\\u{";
      if (cp >= 0x10) out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
      out += '}';
    } else {
      out.append(clean, i, len);
    }
    i += len;
  }
  return out;
}

// Strips spaces and tabs only, so line breaks at the ends stay. The result points into the
// caller's buffer and must not outlive it.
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

}  // namespace tidewell::text
