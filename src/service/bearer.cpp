#include "service/bearer.hpp"

#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "lib/base64.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_read.hpp"

namespace tidewell::bearer {
namespace {

// What the reader keeps of the claims: "missionId", which must be given once; every other
// member is passed over unbuilt, whatever it holds.
constexpr json::Field kClaimsFields[] = {{"missionId", &json::kScalar}};
constexpr json::Shape kClaims = json::Shape::record(kClaimsFields, json::Repeats::Refused);

}  // namespace

Claims parse_claims(const std::string& text) {
  // The reader's faults give a kind and byte offset, never the bytes read: they are the token's.
  nlohmann::json kept = json::read(text, kClaims);
  json::Members m(kept, "the claims");
  Claims claims{m.u64("missionId")};
  m.check();
  return claims;
}

BearerToken BearerToken::from_base64(std::string text) {
  auto first_dot = text.find('.');
  if (first_dot == std::string::npos) {
    log::bearer().error("Bearer token doesn't contain enough sections");
    throw Error("Bearer token doesn't contain enough sections");
  }
  auto second_dot = text.find('.', first_dot + 1);
  std::string section =
      text.substr(first_dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - first_dot - 1);
  std::string json;
  try {
    json = base64::decode_strict(section);
  } catch (const Error& e) {
    throw Error::wrap("Could not decode the bearer token's claims", e);
  }
  Claims claims;
  try {
    claims = parse_claims(json);
  } catch (const Error& e) {
    throw Error::wrap("Could not read the bearer token's claims", e);
  }
  return BearerToken{std::move(text), claims};
}

}  // namespace tidewell::bearer
