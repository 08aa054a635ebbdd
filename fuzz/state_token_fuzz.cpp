// Fuzzes the state token's extraction from the start page and its reading as a JSON string.
// The JSON string reader is checked against nlohmann's: whatever the library reads as the
// inside of a string literal must read the same here.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/state_token.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  try {
    (void)service::state_token_from_page(input);
  } catch (const Error&) {
  }

  (void)service::decode_escape_sequences(std::string(input));
  // The library takes a NUL byte for the end of the text, so such inputs are not compared (a
  // raw NUL is refused here as a control character anyway).
  if (input.find('\0') != std::string_view::npos) return 0;
  auto reference = nlohmann::json::parse("\"" + std::string(input) + "\"", nullptr, false);
  std::string resolved;
  bool read = true;
  try {
    resolved = service::resolve_json_string(input);
  } catch (const Error&) {
    read = false;
  }
  if (!reference.is_discarded() && (!read || resolved != reference.get<std::string>())) {
    std::fprintf(stderr, "resolve_json_string disagrees with the JSON parser\n");
    std::abort();
  }
  // What the library refuses (text that is not UTF-8 included) is refused here too.
  if (reference.is_discarded() && read) {
    std::fprintf(stderr, "resolve_json_string reads what the JSON parser refuses\n");
    std::abort();
  }
  return 0;
}
