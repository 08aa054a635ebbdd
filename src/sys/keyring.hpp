#pragma once
// The credential store: one secret looked up or stored under a name, in the operating
// system's own store (on Linux the Secret Service, through libsecret), and the words that tell
// a user how to remove what it holds with that store's own tools. A missing store is not an
// error for look-ups. Production code takes a `CredentialStore&` (the system's by default);
// tests hand in a memory one (tests/support/memory_keyring.hpp).

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::keyring {

// Whether a look-up reached a store that answered.
enum class Store { Answered, Unavailable };

struct Lookup {
  Store store = Store::Unavailable;
  std::optional<std::string> secret;  // set only when the store answered with one
};

// How long a look-up or a store waits for the credential store before giving up.
inline constexpr int kTimeLimitMs = 2000;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Looks up the secret stored under `name`. Store::Unavailable when the store cannot be
  // reached, fails, or does not answer within kTimeLimitMs; then there is no secret. Never
  // throws.
  virtual Lookup lookup(const std::string& name) = 0;

  // Stores `secret` under `name`, replacing an earlier one. Throws Error when the store cannot
  // be reached, refuses, or does not answer within kTimeLimitMs (the message never carries
  // the secret).
  virtual void store(const std::string& name, const std::string& secret) = 0;

  // How a user removes the entry `name` with the store's own tools, as the part of a sentence
  // that follows "or " (on Linux: "remove the credential store's entry with `secret-tool clear
  // name CHURCH_PASSWORD`"). Never throws.
  virtual std::string how_to_remove(std::string_view name) const = 0;
};

// The system's credential store, for the whole run. Never throws.
CredentialStore& system();

}  // namespace tidewell::keyring
