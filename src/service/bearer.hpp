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
  // tidewell::bearer) when `text` has no "."; otherwise "Could not decode the bearer token's
  // claims" or "Could not read the bearer token's claims" with the base64 or JSON problem as
  // its cause (e.g. "\"missionId\" is missing"), never a byte of the token.
  static BearerToken from_base64(std::string text);
};

// Reads a claims object from its JSON text, building nothing of the other members. Throws
// Error naming the problem: the JSON reader's fault and its byte offset, or the member reader's
// fault ("\"missionId\" is given twice", "the claims must be an object, found an array").
Claims parse_claims(const std::string& json);

}  // namespace tidewell::bearer
