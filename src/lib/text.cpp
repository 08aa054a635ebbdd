#include "lib/text.hpp"

#include <charconv>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tidewell::text {
namespace {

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

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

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

std::string excerpt(std::string_view text, std::size_t length) {
  // Only the part shown is read, so a text of any size costs as little as a short one.
  std::size_t end = 0;
  for (std::size_t shown = 0; end < text.size() && shown < length; ++shown) {
    char32_t cp = 0;
    std::size_t len = next_code_point(text, end, cp);
    end += len == 0 ? 1 : len;  // an ill-formed byte is shown as one U+FFFD
  }
  std::string out = escape_controls(text.substr(0, end));
  if (end < text.size()) out += "... (" + std::to_string(text.size() - end) + " more bytes)";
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
