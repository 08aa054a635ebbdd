#pragma once
// The operating system's credential store (the Secret Service, through libsecret): one
// secret looked up or stored under a name. A missing store is not an error for look-ups.

#include <optional>
#include <string>

namespace tidewell::keyring {

// Whether a look-up reached a store that answered.
enum class Store { Answered, Unavailable };

struct Lookup {
  Store store = Store::Unavailable;
  std::optional<std::string> secret;  // set only when the store answered with one
};

// Looks up the secret stored under `name`. Store::Unavailable when the store cannot be reached
// (no session bus, no Secret Service), fails, or does not answer within kTimeLimit; then
// there is no secret. Never throws.
Lookup lookup(const std::string& name);

// Stores `secret` under `name`, replacing an earlier one. Throws Error when the store cannot
// be reached, refuses, or does not answer within kTimeLimit (the message never carries the
// secret).
void store(const std::string& name, const std::string& secret);

// How long a look-up or a store waits for the credential store before giving up.
inline constexpr int kTimeLimitMs = 2000;

}  // namespace tidewell::keyring
