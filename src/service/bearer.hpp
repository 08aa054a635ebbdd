#pragma once
// The bearer token that the service issues at sign-in, and the claims read from it (the
// mission whose people list is fetched).

#include <cstdint>
#include <string>

namespace tidewell::bearer {

struct Claims {
  std::uint64_t missionId = 0;

  bool operator==(const Claims&) const = default;
};

struct BearerToken {
  std::string token;  // exactly as issued and stored; never logged
  Claims claims;

  bool operator==(const BearerToken&) const = default;

  // Decodes the claims from the token's second "."-separated section: strict standard
  // base64 (padding required), then a JSON object holding "missionId" exactly once as an
  // integer in 0..2^64-1; other members are ignored. Returns the token holding `text`
  // unchanged. Throws Error: "Bearer token doesn't contain enough sections" (also logged on
  // tidewell::bearer) when `text` has no "."; otherwise an error naming the base64 or JSON
  // problem (e.g. "missing field `missionId`").
  static BearerToken from_base64(std::string text);
};

// Reads a claims object from its JSON text. Throws Error naming the problem.
Claims parse_claims(const std::string& json);

}  // namespace tidewell::bearer
