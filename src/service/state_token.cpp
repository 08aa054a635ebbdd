#include "service/state_token.hpp"

#include <array>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace tidewell::service {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void unreadable(const std::string& reason) {
  throw Error("The state token could not be read as a JSON string", {reason});
}

}  // namespace

std::string decode_escape_sequences(std::string text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSequences = {{
      {"\\x2D", "-"}, {"\\x5F", "_"}, {"\\x2E", "."}, {"\\x2F", "/"}, {"\\x3D", "="}}};
  for (const auto& [from, to] : kSequences) replace_all(text, from, to);
  return text;
}

std::string extract_state_token(std::string_view page) {
  static constexpr std::string_view kStart = "\"stateToken\":\"";
  size_t start = page.find(kStart);
  if (start == std::string_view::npos) throw Error("stateToken not found in response");
  start += kStart.size();
  size_t end = page.find("\",", start);
  if (end == std::string_view::npos) throw Error("End token not found in response");
  if (end == start) throw Error("Invalid indices for stateToken extraction");
  return std::string(page.substr(start, end - start));
}

std::string resolve_json_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x20) unreadable("raw control character at position " + std::to_string(i));
    if (c == '"') unreadable("unescaped quotation mark at position " + std::to_string(i));
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i >= body.size()) unreadable("lone backslash at the end");
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_unit = [&](size_t at) -> int {
          if (at + 4 > body.size()) return -1;
          int v = 0;
          for (size_t k = 0; k < 4; ++k) {
            int h = hex_value(body[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          return v;
        };
        int unit = read_unit(i + 1);
        if (unit < 0) unreadable("invalid \\u escape at position " + std::to_string(i - 1));
        i += 4;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          int low = (i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u') ? read_unit(i + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          } else {
            unreadable("unpaired surrogate at position " + std::to_string(i - 5));
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          unreadable("unpaired surrogate at position " + std::to_string(i - 5));
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        unreadable("invalid escape at position " + std::to_string(i - 1));
    }
  }
  return out;
}

std::string state_token_from_page(std::string_view page) {
  return resolve_json_string(decode_escape_sequences(extract_state_token(page)));
}

}  // namespace tidewell::service
