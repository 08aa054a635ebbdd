// Fuzzes the bearer token reader: the claims section's base64 and JSON. Claims that read must
// agree with what the JSON parser makes of the same text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/bearer.hpp"
#include "lib/error.hpp"
#include "support.hpp"

using namespace tidewell;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(fuzz::text(data, size));
  try {
    auto token = bearer::BearerToken::from_base64(input);
    if (token.token != input) std::abort();
  } catch (const Error&) {
  }

  bearer::Claims claims;
  try {
    claims = bearer::parse_claims(input);
  } catch (const Error&) {
    return 0;
  }
  auto value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value["missionId"].is_number_unsigned() ||
      value["missionId"].get<std::uint64_t>() != claims.missionId) {
    std::fprintf(stderr, "parse_claims read claims the JSON parser does not see\n");
    std::abort();
  }
  return 0;
}
