#pragma once
// The operating system's credential store (the Secret Service, through libsecret): one
// secret looked up or stored under a name. A missing store is not an error for look-ups.

#include <optional>
#include <string>

namespace tidewell::keyring {

// Returns the secret stored under `name`, or nothing when none is stored, the store cannot be
// reached (no session bus, no Secret Service) or it does not answer within about two seconds.
// Never throws.
std::optional<std::string> lookup(const std::string& name);

// Stores `secret` under `name`, replacing an earlier one. Throws Error when the store cannot
// be reached or refuses (the message never carries the secret).
void store(const std::string& name, const std::string& secret);

}  // namespace tidewell::keyring
