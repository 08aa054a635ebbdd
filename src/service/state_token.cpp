#include "service/state_token.hpp"

#include <array>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tidewell::service {
namespace {

// The search goes on behind each hit, so inserted text is not searched again in the same call.
// `from` must not be empty, or `pos` would never advance.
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

}  // namespace

std::string decode_escape_sequences(std::string text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSequences = {
      {{"\\x2D", "-"}, {"\\x5F", "_"}, {"\\x2E", "."}, {"\\x2F", "/"}, {"\\x3D", "="}}};
  for (const auto& [from, to] : kSequences) replace_all(text, from, to);
  return text;
}

std::string extract_state_token(std::string_view page) {
  static constexpr std::string_view kStart = "\"stateToken\":\"";
  size_t start = page.find(kStart);
  if (start == std::string_view::npos) throw Error("stateToken not found in response");
  start += kStart.size();
  // A quotation mark ends the token only when a comma follows it directly.
  size_t end = page.find("\",", start);
  if (end == std::string_view::npos) throw Error("End token not found in response");
  // An empty token, as in "stateToken":"", puts the end right at the start.
  if (end == start) throw Error("Invalid indices for stateToken extraction");
  return std::string(page.substr(start, end - start));
}

std::string resolve_json_string(std::string_view body) {
  try {
    return json::read_string_body(body);
  } catch (const Error& e) {
    throw Error("The state token could not be read as a JSON string", {e.message()});
  }
}

std::string state_token_from_page(std::string_view page) {
  return resolve_json_string(decode_escape_sequences(extract_state_token(page)));
}

}  // namespace tidewell::service
